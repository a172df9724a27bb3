// Geodesy: latitude/longitude <-> UTM, British National Grid, datum shifts,
// reference ellipsoids and the conic and transverse Mercator projections.
#include "geodesy/QelShapeTools.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
// Converts positions between latitude and longitude and plane grid coordinates, and moves them
// between datums. One converter handles UTM on fixed WGS 84 constants, the British grid and datum
// shifts; the other picks Lambert, Albers or transverse Mercator by the projection's type name and
// works on its own ellipsoid. Both rest on the constant ellipsoid table, the longitude wrapping
// and the transverse Mercator series in the unnamed namespace. The create and set_projection
// methods fill the tables and parameters that the const conversions then read. Angles enter and
// leave in degrees and are radians inside the series.
struct NamedEllipsoid
{
    // Lookup by name compares this text exactly, including case and underscores.
    const char* name;
    double equatorial_radius;   // metres
    // Stored inverted, so a row gives 298.25 rather than the flattening 1/298.25. It must not be
    // zero, because the eccentricity is derived by dividing by it.
    double inverse_flattening;
};

// The first 23 rows are the ellipsoid table of the UTM converter, in its order
// (index 22 is WGS 84); the last two exist only for the projection classes.
const NamedEllipsoid kNamedEllipsoids[] = {
    {"Airy1830", 6377563.396, 299.3249646},
    {"AiryModified", 6377340.189, 299.3249646},
    {"AustralianNational", 6378160.0, 298.25},
    {"Bessel1841Namibia", 6377483.865, 299.1528128},
    {"Bessel1841", 6377397.155, 299.1528128},
    {"Clarke1866", 6378206.4, 294.9786982},
    {"Clarke1880", 6378249.145, 293.465},
    {"EverestIndia1830", 6377276.345, 300.8017},
    {"EverestSabahSarawak", 6377298.556, 300.8017},
    {"EverestIndia1956", 6377301.243, 300.8017},
    {"EverestMalaysia1969", 6377295.664, 300.8017},
    {"EverestMalay_Sing", 6377304.063, 300.8017},
    {"EverestPakistan", 6377309.613, 300.8017},
    {"Fischer1960Modified", 6378155.0, 298.3},
    {"Helmert1906", 6378200.0, 298.3},
    {"Hough1960", 6378270.0, 297.0},
    {"Indonesian1974", 6378160.0, 298.247},
    {"International1924", 6378388.0, 297.0},
    {"Krassovsky1940", 6378245.0, 298.3},
    {"GRS80", 6378137.0, 298.257222101},
    {"SouthAmerican1969", 6378160.0, 298.25},
    {"WGS72", 6378135.0, 298.26},
    {"WGS84", 6378137.0, 298.257223563},
    {"GRS_1967_Truncated", 6378160.0, 298.25},
    {"Mars_2000_IAU_IAG", 3396190.0, 169.8944472236118},
};
// Kept by hand, unlike the total below. It ends the part of the table copied into the UTM
// converter, and this count minus one is also the index of the WGS84 fallback, so a row inserted
// among the first 23 means changing both this number and the indices in kDatums.
const int kNumberOfUTMConverterEllipsoids = 23;
const int kNumberOfNamedEllipsoids = sizeof(kNamedEllipsoids) / sizeof(kNamedEllipsoids[0]);

// With f = 1/inverse_flattening, e^2 = 2f - f^2. For 298.257223563, f is about 0.00335281 and e^2
// about 0.00669438.
double eccentricity_squared_from_inverse_flattening(double inverse_flattening)
{
    const double flattening = 1.0 / inverse_flattening;
    return 2.0 * flattening - flattening * flattening;
}

// A datum as an ellipsoid plus the offset of its centre. The three deltas are added to a
// geocentric position on this datum to reach the common frame, in which the WGS84 row is all
// zeros.
struct DatumRow
{
    const char* name;
    // Position in kNamedEllipsoids, and equally in the converter's Ellipsoids, which is copied
    // from it in the same order: 5 is Clarke1866, 19 is GRS80, 21 is WGS72 and 22 is WGS84.
    int ellipsoid_index;
    double delta_x, delta_y, delta_z;  // metres
};

// Callers of DatumConvert name a datum by its row number here, counted from 0, so the order is
// part of the interface: NAD27_ConUS is 16 and WGS84 is 27. New rows belong at the end.
const DatumRow kDatums[] = {
    {"NAD27_AK", 5, -5, 135, 172},
    {"NAD27_AK_AleutiansE", 5, -2, 152, 149},
    {"NAD27_AK_AleutiansW", 5, 2, 204, 105},
    {"NAD27_Bahamas", 5, -4, 154, 178},
    {"NAD27_Bahamas_SanSalv", 5, 1, 140, 165},
    {"NAD27_AB_BC", 5, -7, 162, 188},
    {"NAD27_MB_ON", 5, -9, 157, 184},
    {"NAD27_NB_NL_NS_QC", 5, -22, 160, 190},
    {"NAD27_NT_SK", 5, 4, 159, 188},
    {"NAD27_YT", 5, -7, 139, 181},
    {"NAD27_CanalZone", 5, 0, 125, 201},
    {"NAD27_Cuba", 5, -9, 152, 178},
    {"NAD27_Greenland", 5, 11, 114, 195},
    {"NAD27_Carribean", 5, -3, 142, 183},
    {"NAD27_CtrlAmerica", 5, 0, 125, 194},
    {"NAD27_Canada", 5, -10, 158, 187},
    {"NAD27_ConUS", 5, -8, 160, 176},
    {"NAD27_ConUS_East", 5, -9, 161, 179},
    {"NAD27_ConUS_West", 5, -8, 159, 175},
    {"NAD27_Mexico", 5, -12, 130, 190},
    {"NAD83_AK", 19, 0, 0, 0},
    {"NAD83_AK_Aleutians", 19, -2, 0, 4},
    {"NAD83_Canada", 19, 0, 0, 0},
    {"NAD83_ConUS", 19, 0, 0, 0},
    {"NAD83_Hawaii", 19, 1, 1, -1},
    {"NAD83_Mexico_CtrlAmerica", 19, 0, 0, 0},
    {"WGS72", 21, 0, 0, 0},
    {"WGS84", 22, 0, 0, 0},
};

// Brings a longitude into [-180, 180); 180 itself becomes -180. The floor keeps
// longitudes west of -180 wrapping as well as those east of 180.
double wrap_longitude(double longitude)
{
    // fmod is exact, so even a huge longitude lands in [-180, 180).
    double shifted = std::fmod(longitude + 180.0, 360.0);
    // fmod keeps the sign of its first argument, so longitudes west of -180 come out negative and
    // need one more turn. For -190 the remainder is -10, which becomes 350 and then 170; for 190
    // it is 10 already, giving -170.
    if (shifted < 0)
        shifted += 360.0;
    return shifted - 180.0;
}

// Zones are 6 degrees wide and zone 1 is centred on 177 W: zone 1 gives -177, zone 31 gives 3 and
// zone 60 gives 177. The number is not checked against 1 to 60.
double central_meridian_of_zone(int zone)
{
    return 6.0 * zone - 183.0;
}

// Transverse Mercator forward series (the USGS form with terms to A^6) about
// the meridian lon0. Adds the false easting of 500 000 m and, south of the
// equator, the false northing of 10 000 000 m.
void transverse_mercator_forward(double a, double e2, double k0, double deg2rad, double latitude,
                                 double wrapped_longitude, double lon0, double& northing, double& easting)
{
    const double e4 = e2 * e2;
    const double e6 = e4 * e2;
    // The second eccentricity squared, e^2 / (1 - e^2), which the series uses beside e^2 itself.
    const double second_e2 = e2 / (1.0 - e2);

    const double phi = latitude * deg2rad;
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double tan_phi = std::tan(phi);

    // N is the radius of curvature across the meridian; it equals a at the equator and grows
    // towards the poles.
    const double N = a / std::sqrt(1.0 - e2 * sin_phi * sin_phi);
    const double T = tan_phi * tan_phi;
    const double C = second_e2 * cos_phi * cos_phi;
    // A zone next to the antimeridian reaches across it: -179.9 lies 3.1
    // degrees east of zone 60's meridian, not 356.9 west of it.
    double from_meridian = wrapped_longitude - lon0;
    // One turn is enough of a correction because the longitude arrives already wrapped: for -179.9
    // against zone 60, -179.9 - 177 = -356.9, and adding 360 gives 3.1.
    if (from_meridian > 180.0)
        from_meridian -= 360.0;
    else if (from_meridian < -180.0)
        from_meridian += 360.0;
    // The distance from the meridian in radians, shrunk by the convergence of the meridians. Three
    // degrees give about 0.0524 at the equator and half that at latitude 60. The series is in
    // powers of A, so its accuracy falls away from the central meridian.
    const double A = cos_phi * from_meridian * deg2rad;

    // M is the length of the meridian from the equator to phi, in metres and before the scale
    // factor. It is zero at the equator and negative south of it.
    const double M =
        a * ((1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0) * phi -
             (3.0 * e2 / 8.0 + 3.0 * e4 / 32.0 + 45.0 * e6 / 1024.0) * std::sin(2.0 * phi) +
             (15.0 * e4 / 256.0 + 45.0 * e6 / 1024.0) * std::sin(4.0 * phi) -
             (35.0 * e6 / 3072.0) * std::sin(6.0 * phi));

    const double A2 = A * A;
    const double A3 = A2 * A;
    const double A4 = A3 * A;
    const double A5 = A4 * A;
    const double A6 = A5 * A;

    // Only odd powers of A appear, so points equally far east and west of the meridian lie
    // symmetrically about 500 000 m, and a point on the meridian gets exactly that easting.
    easting = k0 * N * (A + (1.0 - T + C) * A3 / 6.0 +
                        (5.0 - 18.0 * T + T * T + 72.0 * C - 58.0 * second_e2) * A5 / 120.0) +
              500000.0;

    // Even powers only: the northing is the scaled meridian arc plus a correction that is the same
    // on both sides of the central meridian.
    northing = k0 * (M + N * tan_phi *
                             (A2 / 2.0 + (5.0 - T + 9.0 * C + 4.0 * C * C) * A4 / 24.0 +
                              (61.0 - 58.0 * T + T * T + 600.0 * C - 330.0 * second_e2) * A6 / 720.0));
    // The hemisphere follows the sign of the latitude, not a caller's flag. The equator itself
    // counts as north and has northing 0, while a point just south of it has a northing just below
    // 10 000 000, so the two halves do not join up.
    if (latitude < 0.0)
        northing += 10000000.0;
}

// Inverse of the series above, in two parts: the footpoint latitude and the
// terms that depend on the northing alone, then the series in the easting.
// `northing` is measured from the equator (the southern false northing already
// removed); longitudes are not wrapped.
void transverse_mercator_inverse_terms(double a, double e2, double k0, double rad2deg, double northing,
                                       double lon0, QelUTMNorthingTerms::Terms& t)
{
    const double e4 = e2 * e2;
    const double e6 = e4 * e2;
    const double second_e2 = e2 / (1.0 - e2);
    const double root = std::sqrt(1.0 - e2);
    // e1 is the small parameter of the footpoint series below. It comes from the square root of 1
    // - e^2, which needs e^2 below 1.
    const double e1 = (1.0 - root) / (1.0 + root);

    const double y = northing;

    // Undoes the scale factor and the leading term of the meridian arc used in the forward series.
    // With k0 = 0.9996 and the WGS 84 axis, the quarter turn tested next corresponds to a northing
    // of about 9 997 965 m from the equator. A NaN northing fails that test as well.
    const double mu = (y / k0) / (a * (1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0));
    // mu is the rectifying latitude: beyond a quarter turn the northing lies
    // past a pole.
    t.NorthingInDomain = std::fabs(mu) <= 1.5707963267948966;
    // The footpoint latitude: the latitude on the central meridian whose arc length matches the
    // northing. The sine terms turn the rectifying latitude into the geodetic one without
    // iterating.
    const double phi1 = mu + (3.0 * e1 / 2.0 - 27.0 * e1 * e1 * e1 / 32.0) * std::sin(2.0 * mu) +
                        (21.0 * e1 * e1 / 16.0 - 55.0 * e1 * e1 * e1 * e1 / 32.0) * std::sin(4.0 * mu) +
                        (151.0 * e1 * e1 * e1 / 96.0) * std::sin(6.0 * mu);

    const double sin_phi1 = std::sin(phi1);
    const double cos_phi1 = std::cos(phi1);
    const double tan_phi1 = std::tan(phi1);
    // W is shared by both radii: N1 is the curvature across the meridian at the footpoint and R1
    // the curvature along it.
    const double W = 1.0 - e2 * sin_phi1 * sin_phi1;
    const double N1 = a / std::sqrt(W);
    const double T1 = tan_phi1 * tan_phi1;
    const double C1 = second_e2 * cos_phi1 * cos_phi1;
    const double R1 = a * (1.0 - e2) / std::pow(W, 1.5);

    // From here on the results are only stored. None of them depends on the easting, so one set of
    // terms serves every point of the same northing, as a raster row would have, and the
    // trigonometry is not repeated for each.
    t.Phi1 = phi1;
    t.CosPhi1 = cos_phi1;
    t.EastingScale = N1 * k0;
    t.LatitudeFactor = N1 * tan_phi1 / R1;
    t.Latitude4 = 5.0 + 3.0 * T1 + 10.0 * C1 - 4.0 * C1 * C1 - 9.0 * second_e2;
    t.Latitude6 = 61.0 + 90.0 * T1 + 298.0 * C1 + 45.0 * T1 * T1 - 252.0 * second_e2 - 3.0 * C1 * C1;
    t.Longitude3 = 1.0 + 2.0 * T1 + C1;
    t.Longitude5 = 5.0 - 2.0 * C1 + 28.0 * T1 - 3.0 * C1 * C1 + 8.0 * second_e2 + 24.0 * T1 * T1;
    t.CentralMeridian = lon0;
    t.Rad2Deg = rad2deg;
}

// The series in the easting, from the northing's terms.
void transverse_mercator_inverse_series(const QelUTMNorthingTerms::Terms& t, double easting, double& latitude,
                                        double& longitude)
{
    // Removes the false easting, so x is positive east of the central meridian.
    const double x = easting - 500000.0;
    // Written as a negated comparison so that a NaN easting, for which each ordered comparison is
    // false, is rejected here too.
    if (!t.NorthingInDomain || !(std::fabs(x) <= QelCoordinateConverterLLandUTM::DomainHalfWidth))
    {
        // Both outputs receive the same marker, so a caller may test either one. This happens
        // before the series is evaluated.
        latitude = longitude = QelCoordinateConverterLLandUTM::NoPosition;
        return;
    }
    // The easting as an angle at the footpoint, the counterpart of A in the forward series.
    // EastingScale already contains k0.
    const double D = x / t.EastingScale;

    const double D2 = D * D;
    const double D3 = D2 * D;
    const double D4 = D3 * D;
    const double D5 = D4 * D;
    const double D6 = D5 * D;

    // D appears in even powers and the correction is subtracted: moving away from the central
    // meridian at a constant northing brings the point nearer the equator than the footpoint. At D
    // = 0 the latitude is Phi1 itself.
    latitude = (t.Phi1 - t.LatitudeFactor * (D2 / 2.0 - t.Latitude4 * D4 / 24.0 + t.Latitude6 * D6 / 720.0)) *
               t.Rad2Deg;
    // Odd powers of D, divided by the cosine of the footpoint latitude because a metre spans more
    // longitude towards the poles. At D = 0 the result is the central meridian.
    longitude = t.CentralMeridian + ((D - t.Longitude3 * D3 / 6.0 + t.Longitude5 * D5 / 120.0) / t.CosPhi1) *
                                        t.Rad2Deg;
    // East of zone 60 or west of zone 1 the position lies across the
    // antimeridian; longitudes are given from -180 to 180. Longitudes within
    // that range are left as computed, to the last bit.
    if (longitude >= 180.0 || longitude < -180.0)
        longitude = wrap_longitude(longitude);
    // Far out along a polar northing the series leave the globe.
    if (!(std::fabs(latitude) <= 90.0))
        latitude = longitude = QelCoordinateConverterLLandUTM::NoPosition;
}

// The single-point form, used by UTM_inverse. It builds the northing terms and uses them once, so
// the caller must already have removed the southern false northing.
void transverse_mercator_inverse(double a, double e2, double k0, double rad2deg, double northing,
                                 double easting, double lon0, double& latitude, double& longitude)
{
    QelUTMNorthingTerms::Terms terms;
    transverse_mercator_inverse_terms(a, e2, k0, rad2deg, northing, lon0, terms);
    transverse_mercator_inverse_series(terms, easting, latitude, longitude);
}
}  // namespace

// ---------------------------------------------------------------------------
// QelCoordinateConverterLLandUTM
// ---------------------------------------------------------------------------

QelCoordinateConverterLLandUTM::QelCoordinateConverterLLandUTM()
{
    create();
}

void QelCoordinateConverterLLandUTM::create()
{
    // Emptying both tables first lets create run again without doubling the rows, which would
    // leave the indices pointing at the old copies.
    Ellipsoids.clear();
    for (int index = 0; index < kNumberOfUTMConverterEllipsoids; ++index)
    {
        // Only the first 23 rows are copied; the two projection-only ellipsoids cannot be reached
        // by index from this converter. The order must be kept, because each datum finds its
        // ellipsoid by position.
        const NamedEllipsoid& row = kNamedEllipsoids[index];
        Ellipsoids.push_back(
            {row.name, row.equatorial_radius, eccentricity_squared_from_inverse_flattening(row.inverse_flattening)});
    }

    Datums.clear();
    for (const DatumRow& row : kDatums)
        Datums.push_back({row.name, row.ellipsoid_index, row.delta_x, row.delta_y, row.delta_z});

    Deg2Rad = 0.017453292519943295;
    Rad2Deg = 57.29577951308232;
    TwoPi = 6.283185307179586;
    HalfPi = 1.5707963267948966;
    HundredKilometres = 100000.0;
    // The UTM methods use this WGS 84 axis directly, while DatumConvert takes its axes from the
    // Ellipsoids table.
    SemiMajorAxis = 6378137.0;
    SemiMinorAxis = 6356752.31424518;
    Flattening = 0.0033528107;
    Eccentricity = 0.0818191908;
    SecondEccentricity = 0.0820944379;
    ScaleFactor = 0.9996;
    FalseEasting = 500000.0;
    FalseNorthingNorth = 0.0;
    FalseNorthingSouth = 10000000.0;
    // The UTM series take e^2 from this rounded eccentricity, not from the WGS 84
    // row of the table; the two agree to eight significant digits.
    EccentricitySquared = Eccentricity * Eccentricity;
    // These powers build on the squared value set just above, so the assignments have to stay in
    // this order.
    EccentricityFourth = EccentricitySquared * EccentricitySquared;
    EccentricitySixth = EccentricityFourth * EccentricitySquared;
    SecondEccentricitySquared = EccentricitySquared / (1.0 - EccentricitySquared);
}

// Finds the standard UTM zone of a point, including the exceptions around Norway and Svalbard. It
// depends only on its arguments, and the latitude matters only for the exceptions; any longitude
// outside -180 to 180 is wrapped first.
int QelCoordinateConverterLLandUTM::natural_zone(double latitude, double longitude)
{
    // A longitude that is not a finite number has no zone; 0 marks it, and
    // the conversion of such a point gives no finite position.
    if (!std::isfinite(longitude))
        return 0;
    const double wrapped = wrap_longitude(longitude);
    // Counts 6-degree strips eastward from 180 W: longitude 2.35 gives 182.35 / 6 = 30.4, cut to
    // 30, so zone 31. The clamp keeps the result from 1 to 60 whatever rounding does at the edges.
    // In the Norwegian band that follows only 3 to 6 E really changes, since 6 to 12 E is zone 32
    // already.
    int zone = std::min(60, std::max(1, static_cast<int>((wrapped + 180.0) / 6.0) + 1));

    // Southern Norway is widened into zone 32.
    if (latitude >= 56.0 && latitude < 64.0 && wrapped >= 3.0 && wrapped < 12.0)
        zone = 32;

    // Svalbard uses the odd zones 31 to 37 only.
    if (latitude >= 72.0 && latitude < 84.0)
    {
        // The upper bounds are exclusive, so 9 E already belongs to zone 33. A point at 8 E would
        // be in zone 32 by the strip rule and moves to 31, while one at 10 E moves from 32 to 33.
        // From 42 E the strip rule gives zone 38 and holds again.
        if (wrapped >= 0.0 && wrapped < 9.0)
            zone = 31;
        else if (wrapped >= 9.0 && wrapped < 21.0)
            zone = 33;
        else if (wrapped >= 21.0 && wrapped < 33.0)
            zone = 35;
        else if (wrapped >= 33.0 && wrapped < 42.0)
            zone = 37;
    }
    return zone;
}

// Works in the point's own zone and returns that zone with the coordinates; the caller needs it,
// and the hemisphere, to convert back. The ellipsoid argument has no effect: the series run on the
// WGS 84 constants set in create.
void QelCoordinateConverterLLandUTM::LLtoUTM(int /*ellipsoid_index*/, double latitude, double longitude,
                                             double& northing, double& easting, int& zone) const
{
    zone = natural_zone(latitude, longitude);
    qel_notice_stream() << "Zone is  " << zone << std::endl;
    transverse_mercator_forward(SemiMajorAxis, EccentricitySquared, ScaleFactor, Deg2Rad, latitude,
                                wrap_longitude(longitude), central_meridian_of_zone(zone), northing, easting);
}

// Projects about the meridian of the zone the caller names, so points on both sides of a zone
// border can share one grid. A mismatch only produces a warning and the conversion goes ahead:
// longitude 5.9 at latitude 50 lies in zone 31, and forced into zone 32 it is measured 3.1 degrees
// west of that meridian, with an easting below 500 000.
void QelCoordinateConverterLLandUTM::LLtoUTM_ForceZone(int /*ellipsoid_index*/, double latitude,
                                                       double longitude, double& northing, double& easting,
                                                       int zone) const
{
    const int located_zone = natural_zone(latitude, longitude);
    if (located_zone != zone)
    {
        qel_warning_stream() << "WARNING: the point is located in zone " << located_zone << std::endl
                             << "but you are forcing the points into Zone " << zone << std::endl;
    }
    transverse_mercator_forward(SemiMajorAxis, EccentricitySquared, ScaleFactor, Deg2Rad, latitude,
                                wrap_longitude(longitude), central_meridian_of_zone(zone), northing, easting);
}

// The hemisphere must come from the caller, because the same northing exists in both. Points
// outside the domain of the series come back as NoPosition in both outputs.
void QelCoordinateConverterLLandUTM::UTMtoLL(int /*ellipsoid_index*/, double northing, double easting, int zone,
                                             bool isNorth, double& latitude, double& longitude) const
{
    northing_terms(northing, zone, isNorth).lat_long(easting, latitude, longitude);
}

// Tests the northing and easting limits without evaluating the series in the easting. The result
// can be true for a point whose latitude the series then carries past 90 degrees, which UTMtoLL
// reports as NoPosition.
bool QelCoordinateConverterLLandUTM::in_zone_domain(double northing, double easting, bool isNorth) const
{
    // The zone does not matter: the domain is the same about every meridian.
    return northing_terms(northing, 1, isNorth).in_domain(easting);
}

// Prepares the part of the inverse that depends on the northing, zone and hemisphere. A caller
// converting many points of one northing can keep the result and call lat_long for each easting;
// UTMtoLL does both steps for a single point.
QelUTMNorthingTerms QelCoordinateConverterLLandUTM::northing_terms(double northing, int zone, bool isNorth) const
{
    // Southern northings become negative distances from the equator: 9 000 000 gives -1 000 000. A
    // southern northing of 0 gives -10 000 000, which is just past the pole and so outside the
    // domain.
    const double northing_from_equator = isNorth ? northing : northing - 10000000.0;
    QelUTMNorthingTerms terms;
    transverse_mercator_inverse_terms(SemiMajorAxis, EccentricitySquared, ScaleFactor, Rad2Deg,
                                      northing_from_equator, central_meridian_of_zone(zone), terms.Values);
    return terms;
}

// The same two limits that the inverse series tests before computing anything, so the two must
// change together. A NaN easting gives false.
bool QelUTMNorthingTerms::in_domain(double easting) const
{
    return Values.NorthingInDomain &&
           std::fabs(easting - 500000.0) <= QelCoordinateConverterLLandUTM::DomainHalfWidth;
}

void QelUTMNorthingTerms::lat_long(double easting, double& latitude, double& longitude) const
{
    transverse_mercator_inverse_series(Values, easting, latitude, longitude);
}

// Inverts the National Grid projection: first the latitude whose meridian arc matches the
// northing, by iteration, then a series in the distance from the central meridian. The result is
// on the Airy 1830 ellipsoid, with no shift to WGS 84. The northing comes before the easting in
// the arguments.
void QelCoordinateConverterLLandUTM::BNGtoLL(double northing, double easting, double& latitude,
                                             double& longitude) const
{
    // Ordnance Survey National Grid on Airy 1830: true origin 49 N, 2 W.
    const double pi = 3.141592653589793;
    const double a = 6377563.396;
    const double b = 6356256.909;
    const double F0 = 0.9996012717;
    const double phi0 = 49.0 * pi / 180.0;
    // Two degrees west, in radians.
    const double lambda0 = -0.03490658503988659;
    const double E0 = 400000.0;
    const double N0 = -100000.0;
    const double e2 = 1.0 - (b * b) / (a * a);
    // n is the third flattening, (a - b) / (a + b), in whose powers the meridian arc is expanded.
    const double n = (a - b) / (a + b);
    const double n2 = n * n;
    const double n3 = n2 * n;
    // The axes are scaled by F0 once, here, so the arc and both radii of curvature below come out
    // in grid metres and the scale factor is not applied again.
    const double aF0 = a * F0;
    const double bF0 = b * F0;

    // Meridian arc from the true origin to phi, metres on the grid's scale.
    auto meridian_arc = [&](double phi) {
        // Each term contains the difference from phi0, so the arc is exactly zero at the true
        // origin and negative south of it.
        const double difference = phi - phi0;
        const double sum = phi + phi0;
        return bF0 * ((1.0 + n + 1.25 * n2 + 1.25 * n3) * difference -
                      (3.0 * n + 3.0 * n2 + 21.0 / 8.0 * n3) * std::sin(difference) * std::cos(sum) +
                      (15.0 / 8.0 * n2 + 15.0 / 8.0 * n3) * std::sin(2.0 * difference) * std::cos(2.0 * sum) -
                      (35.0 / 24.0 * n3) * std::sin(3.0 * difference) * std::cos(3.0 * sum));
    };

    // The residual is tested by its size so that points south of the true
    // origin (a negative residual) iterate too; 0.01 mm is the grid's tolerance.
    const int max_iterations = 1000;
    double phi = phi0;
    // Equals northing - N0 - meridian_arc(phi0), because the arc is zero at the starting latitude.
    // At the true origin, northing -100 000, it is 0, so the loop is skipped and the latitude at
    // easting 400 000 is exactly the starting 49 degrees.
    double residual = northing - N0;
    int iteration = 0;
    while (std::fabs(residual) > 0.00001)
    {
        // Tested before the step, so the loop makes at most 1000 corrections and then keeps the
        // last phi rather than failing.
        if (iteration == max_iterations)
        {
            qel_warning_stream() << "WARNING: BNGtoLL did not converge after " << max_iterations
                                 << " iterations; returning the last estimate." << std::endl;
            break;
        }
        // Dividing the remaining metres by the scaled equatorial radius turns them into an
        // approximate angle. The true radius along the meridian differs only slightly, so each
        // pass leaves a small fraction of the previous error.
        phi += residual / aF0;
        residual = northing - N0 - meridian_arc(phi);
        ++iteration;
    }

    const double sin_phi = std::sin(phi);
    const double W = 1.0 - e2 * sin_phi * sin_phi;
    // nu is the radius of curvature across the meridian and rho the one along it, both at the
    // footpoint latitude; eta2 measures how far they differ.
    const double nu = aF0 / std::sqrt(W);
    const double rho = aF0 * (1.0 - e2) * std::pow(W, -1.5);
    const double eta2 = nu / rho - 1.0;
    const double dE = easting - E0;
    const double t = std::tan(phi);
    const double t2 = t * t;
    const double t4 = t2 * t2;
    const double t6 = t4 * t2;
    const double sec_phi = 1.0 / std::cos(phi);
    const double nu3 = nu * nu * nu;
    const double nu5 = nu3 * nu * nu;
    const double nu7 = nu5 * nu * nu;

    // The coefficients carry the Roman numerals by which the Ordnance Survey formulas are known.
    // VII to IX correct the latitude, X to XIIA give the longitude.
    const double VII = t / (2.0 * rho * nu);
    const double VIII = t / (24.0 * rho * nu3) * (5.0 + 3.0 * t2 + eta2 - 9.0 * t2 * eta2);
    const double IX = t / (720.0 * rho * nu5) * (61.0 + 90.0 * t2 + 45.0 * t4);
    const double X = sec_phi / nu;
    const double XI = sec_phi / (6.0 * nu3) * (nu / rho + 2.0 * t2);
    const double XII = sec_phi / (120.0 * nu5) * (5.0 + 28.0 * t2 + 24.0 * t4);
    const double XIIA = sec_phi / (5040.0 * nu7) * (61.0 + 662.0 * t2 + 1320.0 * t4 + 720.0 * t6);

    const double dE2 = dE * dE;
    const double dE3 = dE2 * dE;
    const double dE4 = dE3 * dE;
    const double dE5 = dE4 * dE;
    const double dE6 = dE5 * dE;
    const double dE7 = dE6 * dE;

    // On the central meridian dE is 0, so the latitude is phi and the longitude 2 W. Even powers
    // keep the latitude equal on both sides of that meridian; odd powers make the longitude change
    // sign.
    latitude = (phi - VII * dE2 + VIII * dE4 - IX * dE6) * 180.0 / pi;
    longitude = (lambda0 + X * dE - XI * dE3 + XII * dE5 - XIIA * dE7) * 180.0 / pi;
}

// Moves a position between datums in three steps: geographic to geocentric on the source
// ellipsoid, a shift of the origin, and back to geographic on the target ellipsoid. The shift is a
// pure translation, with no rotation or change of scale. Heights are in metres above the
// respective ellipsoids.
void QelCoordinateConverterLLandUTM::DatumConvert(int from_datum, double latitude, double longitude,
                                                  double height, int to_datum, double& latitude_out,
                                                  double& longitude_out, double& height_out) const
{
    const int n_datums = static_cast<int>(Datums.size());
    // The indices are tested before they are used, since operator[] on a vector does not check its
    // range. With the table above the valid range is 0 to 27.
    if (from_datum < 0 || from_datum >= n_datums || to_datum < 0 || to_datum >= n_datums)
        qel_fatal("\nFATAL ERROR: DatumConvert needs datum indices from 0 to " + std::to_string(n_datums - 1) +
                  ", got " + std::to_string(from_datum) + " and " + std::to_string(to_datum));

    const QelDatum& source = Datums[from_datum];
    const QelDatum& target = Datums[to_datum];
    const QelEllipsoid& source_ellipsoid = Ellipsoids[source.EllipsoidIndex];
    const QelEllipsoid& target_ellipsoid = Ellipsoids[target.EllipsoidIndex];

    // Geocentric position on the source datum.
    const double phi = rad(latitude);
    const double lambda = rad(longitude);
    const double a = source_ellipsoid.EquatorialRadius;
    const double e2 = source_ellipsoid.EccentricitySquared;
    const double sin_phi = std::sin(phi);
    // Distance along the ellipsoid's normal from the surface to the polar axis. Adding the height
    // to N extends that normal; in Z it is shortened by 1 - e^2 because the normal does not pass
    // through the centre.
    const double N = a / std::sqrt(1.0 - e2 * sin_phi * sin_phi);
    const double X = (N + height) * std::cos(phi) * std::cos(lambda);
    const double Y = (N + height) * std::cos(phi) * std::sin(lambda);
    const double Z = (N * (1.0 - e2) + height) * sin_phi;

    // Adding the source offset leads to the WGS 84 frame and subtracting the target offset leads
    // out of it, so one row per datum covers each pair. From NAD27_ConUS to WGS84 the shift is X -
    // 8, Y + 160, Z + 176; the other way round the signs reverse.
    const double X_shifted = X + source.DeltaX - target.DeltaX;
    const double Y_shifted = Y + source.DeltaY - target.DeltaY;
    const double Z_shifted = Z + source.DeltaZ - target.DeltaZ;

    // Back to geographic on the target ellipsoid (Bowring's closed form).
    const double aT = target_ellipsoid.EquatorialRadius;
    const double eT2 = target_ellipsoid.EccentricitySquared;
    const double bT = aT * std::sqrt(1.0 - eT2);
    // p is the distance from the polar axis, so the latitude can be solved in the plane of the
    // meridian, independently of the longitude.
    const double p = std::sqrt(X_shifted * X_shifted + Y_shifted * Y_shifted);
    // An auxiliary angle, close to the reduced latitude, that makes an iteration unnecessary. As p
    // is not negative, atan keeps the sign of Z and with it the hemisphere.
    const double theta = std::atan(Z_shifted * aT / (p * bT));
    const double sin_theta = std::sin(theta);
    const double cos_theta = std::cos(theta);
    const double phi_out =
        std::atan((Z_shifted + (eT2 / (1.0 - eT2)) * bT * sin_theta * sin_theta * sin_theta) /
                  (p - eT2 * aT * cos_theta * cos_theta * cos_theta));
    // atan2 takes both signs into account, so longitudes beyond 90 degrees east or west keep their
    // quadrant.
    const double lambda_out = std::atan2(Y_shifted, X_shifted);
    const double sin_phi_out = std::sin(phi_out);

    latitude_out = deg(phi_out);
    longitude_out = deg(lambda_out);
    // The distance along the normal from the axis to the point, less the part that ends at the
    // ellipsoid's surface. It needs the new latitude, so it comes last.
    height_out = p / std::cos(phi_out) - aT / std::sqrt(1.0 - eT2 * sin_phi_out * sin_phi_out);
}

// ---------------------------------------------------------------------------
// QelReferenceEllipsoid
// ---------------------------------------------------------------------------

void QelReferenceEllipsoid::create()
{
    set_ellipsoid_parameters("WGS84");
}

void QelReferenceEllipsoid::create(const std::string& name)
{
    qel_notice_stream() << "Setting your ellipsoid" << std::endl;
    set_ellipsoid_parameters(name);
}

// Looks the name up among all rows, including the two that the UTM converter leaves out, and
// derives the remaining parameters from the row. An unknown name gives a warning and WGS84 instead
// of a failure, so a misspelling such as "wgs84" still leaves a complete ellipsoid.
void QelReferenceEllipsoid::set_ellipsoid_parameters(const std::string& name)
{
    const NamedEllipsoid* found = nullptr;
    for (int index = 0; index < kNumberOfNamedEllipsoids; ++index)
        if (name == kNamedEllipsoids[index].name)
            found = &kNamedEllipsoids[index];

    if (found == nullptr)
    {
        qel_warning_stream() << "I did not find the ellipsoid " << name << ". I am defaulting to WGS84." << std::endl;
        // Index 22. This holds only while WGS84 is the last of the rows counted for the UTM
        // converter.
        found = &kNamedEllipsoids[kNumberOfUTMConverterEllipsoids - 1];
    }

    EquatorialRadius = found->equatorial_radius;
    InverseFlattening = found->inverse_flattening;
    // Each value is derived from the one before, so the table's two numbers are the only
    // independent ones and the order must stay.
    Flattening = 1.0 / InverseFlattening;
    EccentricitySquared = 2.0 * Flattening - Flattening * Flattening;
    Eccentricity = std::sqrt(EccentricitySquared);
}

// ---------------------------------------------------------------------------
// QelProjectionInfo
// ---------------------------------------------------------------------------

void QelProjectionInfo::create(int code, const std::string& type, const std::map<std::string, int>& int_parameters,
                               const std::map<std::string, double>& double_parameters,
                               const QelReferenceEllipsoid& ellipsoid)
{
    // The values are stored as given: the code is not looked up and the type is not compared with
    // the parameters. To get parameters from a code, use set_projection.
    EPSGCode = code;
    ProjectionType = type;
    IntParameters = int_parameters;
    DoubleParameters = double_parameters;
    Ellipsoid = ellipsoid;
}

// Replaces the type and parameters with one of four built-in settings, or the Lambert default for
// any other code. The ellipsoid held by this object is left as it is. The parameter names used
// here are the keys that QelCoordinateConverter looks up later, with angles in degrees.
void QelProjectionInfo::set_projection(int code)
{
    // The default conic settings (codes 0 and 1) are those of the
    // contiguous United States.
    const std::map<std::string, double> lambert_parameters = {
        {"phi_0", 23.0}, {"lambda_0", -96.0}, {"phi_1", 33.0}, {"phi_2", 45.0}};
    const std::map<std::string, double> albers_parameters = {
        {"phi_0", 23.0}, {"lambda_0", -96.0}, {"phi_1", 29.5}, {"phi_2", 45.5}};
    // Shared by both UTM cases; the zone and hemisphere are whole numbers and go into the integer
    // map.
    const std::map<std::string, double> utm_parameters = {{"k_0", 0.9996}};

    switch (code)
    {
    case 0:
        ProjectionType = "Lambert_Conformal_Conic_2SP";
        DoubleParameters = lambert_parameters;
        // The conic projections take no whole-number parameters, so a zone from an earlier setting
        // is dropped.
        IntParameters.clear();
        break;
    case 1:
        ProjectionType = "Albers_Conic_Equal_Area";
        DoubleParameters = albers_parameters;
        IntParameters.clear();
        break;
    case 32634:
        ProjectionType = "Transverse_Mercator";
        DoubleParameters = utm_parameters;
        // Zone 34 has its central meridian at 6 * 34 - 183 = 21 E. The is_north value of 1 tells
        // the inverse not to subtract the southern false northing.
        IntParameters = {{"zone", 34}, {"is_north", 1}};
        break;
    case 32618:
        ProjectionType = "Transverse_Mercator";
        DoubleParameters = utm_parameters;
        // Zone 18 has its central meridian at 6 * 18 - 183 = 75 W.
        IntParameters = {{"zone", 18}, {"is_north", 1}};
        break;
    default:
        qel_warning_stream() << "I did not find this EPSG code. " << std::endl
                             << "I am going to set to a default LCC projection" << std::endl;
        // Records 0, the code of the Lambert setting applied here, rather than the unknown one.
        // The return below keeps the assignment after the switch from overwriting it.
        EPSGCode = 0;
        DoubleParameters = lambert_parameters;
        ProjectionType = "Lambert_Conformal_Conic_2SP";
        return;
    }
    qel_notice_stream() << "I found this code!! Hooray!" << std::endl;
    EPSGCode = code;
}

void QelProjectionInfo::print_projection_parameters() const
{
    qel_notice_stream() << "Your projection has the EPSG code: " << EPSGCode << std::endl;
    qel_notice_stream() << "The type is: " << ProjectionType << std::endl;
    qel_notice_stream() << "The parameters are: " << std::endl;
    // The map lists its keys in alphabetical order. Only the floating-point parameters are
    // printed, so a UTM projection shows k_0 but not its zone.
    for (const auto& parameter : DoubleParameters)
        qel_notice_stream().digits(12) << parameter.first << ": " << parameter.second << std::endl;
}

// ---------------------------------------------------------------------------
// QelCoordinateConverter
// ---------------------------------------------------------------------------

namespace
{
const double kQuarterPi = 0.7853981633974483;
const double kHalfPi = 1.5707963267948966;
// Latitude iterations converge in a handful of steps; this cap only guards
// against parameters that make them oscillate.
const int kMaxLatitudeIterations = 100;

// Uses find because operator[] would insert a missing key and cannot be called on a const map. A
// missing angle therefore means the equator or Greenwich.
double parameter_or_zero(const std::map<std::string, double>& parameters, const std::string& key)
{
    const auto found = parameters.find(key);
    return found == parameters.end() ? 0.0 : found->second;
}

int parameter_or_zero(const std::map<std::string, int>& parameters, const std::string& key)
{
    const auto found = parameters.find(key);
    return found == parameters.end() ? 0 : found->second;
}

// The conic functions m, t and q of a latitude (radians) on an ellipsoid of
// eccentricity e.
double conic_m(double phi, double e2)
{
    // m is the radius of the parallel at phi divided by the equatorial radius: 1 at the equator,
    // falling to 0 at the poles.
    const double sin_phi = std::sin(phi);
    return std::cos(phi) / std::sqrt(1.0 - e2 * sin_phi * sin_phi);
}

double conic_t(double phi, double e)
{
    // t falls from 1 at the equator, where the tangent is that of 45 degrees and the divisor is 1,
    // towards 0 at the north pole, and grows without bound towards the south pole.
    const double e_sin_phi = e * std::sin(phi);
    return std::tan(kQuarterPi - phi / 2.0) / std::pow((1.0 - e_sin_phi) / (1.0 + e_sin_phi), e / 2.0);
}

// q grows with the area between the equator and phi; it is 0 at the equator and changes sign with
// the latitude. It divides by 2e, so a perfect sphere cannot be used here; each ellipsoid in the
// table is flattened.
double conic_q(double phi, double e)
{
    const double e2 = e * e;
    const double sin_phi = std::sin(phi);
    const double e_sin_phi = e * sin_phi;
    return (1.0 - e2) *
           (sin_phi / (1.0 - e2 * sin_phi * sin_phi) - (1.0 / (2.0 * e)) * std::log((1.0 - e_sin_phi) / (1.0 + e_sin_phi)));
}

// The longitude from the cone's central meridian, in [-180, 180) degrees, so a
// point on the far side of the globe lands on the map's own sector of the cone.
double longitude_from_central_meridian(double longitude, double lambda0_radians, double rad2deg)
{
    // The difference is wrapped a second time because two longitudes in range can lie more than
    // 180 degrees apart: 170 less a central meridian of -96 is 266, which becomes -94.
    return wrap_longitude(wrap_longitude(longitude) - lambda0_radians * rad2deg);
}

// Zero counts as positive, so the result is always usable as a factor.
double sign_of(double value)
{
    return value < 0.0 ? -1.0 : 1.0;
}

// Both cone constants tend to sin(phi_1) as the two standard parallels meet,
// where their quotients become 0/0.
bool standard_parallels_coincide(double phi1, double phi2)
{
    // The comparison is in radians; 1e-10 is less than a millimetre along an Earth meridian.
    return std::fabs(phi1 - phi2) < 1e-10;
}

struct ConicParameters
{
    double phi0, lambda0, phi1, phi2;  // radians
};

// Converts the projection's degrees to radians once, so the functions below work in radians
// throughout. A missing key reads as 0.
ConicParameters conic_parameters(const std::map<std::string, double>& parameters, double deg2rad)
{
    return {parameter_or_zero(parameters, "phi_0") * deg2rad, parameter_or_zero(parameters, "lambda_0") * deg2rad,
            parameter_or_zero(parameters, "phi_1") * deg2rad, parameter_or_zero(parameters, "phi_2") * deg2rad};
}

struct LambertConstants
{
    double n, F, rho0;
};

// Computes what both Lambert directions share: the cone constant n, the factor F and rho0, the
// radius of the origin latitude. Forward and inverse must use the same constants to undo each
// other, which is why both call this.
LambertConstants lambert_constants(const ConicParameters& p, double a, double e2, double e)
{
    const double m1 = conic_m(p.phi1, e2);
    const double t1 = conic_t(p.phi1, e);
    double n;
    if (standard_parallels_coincide(p.phi1, p.phi2))
        n = std::sin(p.phi1);
    else
        n = (std::log(m1) - std::log(conic_m(p.phi2, e2))) / (std::log(t1) - std::log(conic_t(p.phi2, e)));
    // F makes the scale true on the first standard parallel and takes the sign of n, so for a cone
    // opening south rho0 is negative as well.
    const double F = m1 / (n * std::pow(t1, n));
    const double rho0 = a * F * std::pow(conic_t(p.phi0, e), n);
    return {n, F, rho0};
}

struct AlbersConstants
{
    double n, C, rho0;
};

// The equal-area counterpart of lambert_constants, built on q instead of t; C takes the place of
// F.
AlbersConstants albers_constants(const ConicParameters& p, double a, double e2, double e)
{
    const double m1 = conic_m(p.phi1, e2);
    const double q1 = conic_q(p.phi1, e);
    double n;
    if (standard_parallels_coincide(p.phi1, p.phi2))
        n = std::sin(p.phi1);
    else
    {
        const double m2 = conic_m(p.phi2, e2);
        // The denominator is q2 - q1 while the numerator is m1^2 - m2^2. Both reverse when the
        // parallels are exchanged, so their order does not change n.
        n = (m1 * m1 - m2 * m2) / (conic_q(p.phi2, e) - q1);
    }
    const double C = m1 * m1 + n * q1;
    // The division by n gives rho0 the sign of n, which cone_angle relies on.
    const double rho0 = a * std::sqrt(C - n * conic_q(p.phi0, e)) / n;
    return {n, C, rho0};
}

// The angle of (x, rho0 - y) from the cone's central meridian. For a cone
// opening south (n < 0) both components change sign so atan2 keeps the quadrant.
double cone_angle(double x, double y, double rho0, double n)
{
    // When n is negative rho0 and the radii are negative too. A point on the central meridian then
    // has x = 0 and rho0 - y below zero, which atan2 would read as half a turn; after the sign
    // change the angle is 0.
    const double s = sign_of(n);
    return std::atan2(s * x, s * (rho0 - y));
}

void warn_latitude_iteration_cap(const char* projection)
{
    qel_warning_stream() << "WARNING: the " << projection << " latitude iteration did not converge in "
                         << kMaxLatitudeIterations << " steps; using the last estimate." << std::endl;
}
}  // namespace

void QelCoordinateConverter::create()
{
    qel_notice_stream() << "You are creating an empty coordinate converter. " << std::endl;
    qel_notice_stream() << "I am going to assume you want WGS84 Ellipse and WGS84 datum." << std::endl;
    Ellipsoid = QelReferenceEllipsoid("WGS84");
    Projection = QelProjectionInfo();
    // Code 0 is the Lambert setting for the contiguous United States.
    Projection.set_projection(0);
}

void QelCoordinateConverter::create(int code)
{
    qel_notice_stream() << "You did not give me an ellipsoid. I will use WGS84." << std::endl;
    qel_notice_stream() << "You are creating an empty coordinate converter. " << std::endl;
    qel_notice_stream() << "I am going to assume you want WGS84 Ellipse and WGS84 datum." << std::endl;
    Ellipsoid = QelReferenceEllipsoid("WGS84");
    Projection = QelProjectionInfo();
    Projection.set_projection(code);
}

// An unknown ellipsoid name or projection code does not stop the construction: the first falls
// back to WGS84 and the second to the default Lambert projection, each with a warning.
void QelCoordinateConverter::create(int code, const std::string& ellipsoid_name)
{
    qel_notice_stream() << "I am going to create an ellipsoid using " << ellipsoid_name << std::endl;
    Ellipsoid = QelReferenceEllipsoid(ellipsoid_name);
    Projection = QelProjectionInfo();
    Projection.set_projection(code);
}

// The conversions take their radius and eccentricity from the ellipsoid passed here, not from the
// one carried inside the projection, so the two should agree.
void QelCoordinateConverter::create(const QelReferenceEllipsoid& ellipsoid, const QelProjectionInfo& projection)
{
    Ellipsoid = ellipsoid;
    Projection = projection;
}

// Takes (latitude, longitude) in degrees and returns (easting, northing) in metres, with no false
// easting or northing. With the default setting, 23 N 96 W maps to (0, 0), because theta is 0
// there and rho equals rho0.
std::pair<double, double> QelCoordinateConverter::LCC_forward(std::pair<double, double> lat_long) const
{
    const double a = Ellipsoid.get_EquatorialRadius();
    const double e2 = Ellipsoid.get_EccentricitySquared();
    const double e = Ellipsoid.get_Eccentricity();
    const ConicParameters p = conic_parameters(Projection.get_DoubleParameters(), Deg2Rad);
    const LambertConstants k = lambert_constants(p, a, e2, e);

    const double phi = lat_long.first * Deg2Rad;
    const double delta_lambda = longitude_from_central_meridian(lat_long.second, p.lambda0, Rad2Deg) * Deg2Rad;
    // The radius from the cone's apex shrinks towards the pole on which the cone closes.
    // Multiplying the longitude difference by n below wraps the full circle into the cone's
    // smaller sector.
    const double rho = a * k.F * std::pow(conic_t(phi, e), k.n);
    const double theta = k.n * delta_lambda;
    return {rho * std::sin(theta), k.rho0 - rho * std::cos(theta)};
}

// Undoes LCC_forward: polar coordinates about the apex give the longitude directly, and t, from
// which the latitude is found by iteration.
std::pair<double, double> QelCoordinateConverter::LCC_inverse(std::pair<double, double> easting_northing) const
{
    const double a = Ellipsoid.get_EquatorialRadius();
    const double e2 = Ellipsoid.get_EccentricitySquared();
    const double e = Ellipsoid.get_Eccentricity();
    const ConicParameters p = conic_parameters(Projection.get_DoubleParameters(), Deg2Rad);
    const LambertConstants k = lambert_constants(p, a, e2, e);

    const double x = easting_northing.first;
    const double y = easting_northing.second;
    // The radius takes the sign of n, as F does, so the quotient raised to a power below stays
    // positive; pow with a negative base and a fractional exponent would give NaN.
    const double rho = sign_of(k.n) * std::sqrt(x * x + (k.rho0 - y) * (k.rho0 - y));
    const double theta = cone_angle(x, y, k.rho0, k.n);
    const double t = std::pow(rho / (a * k.F), 1.0 / k.n);
    const double longitude = wrap_longitude((theta / k.n + p.lambda0) * Rad2Deg);

    qel_notice_stream() << std::endl << std::endl << "--------------------------" << std::endl;
    // The first guess is the exact answer for a sphere. The loop then puts the ellipsoid's
    // correction factor back in, evaluated at the previous latitude.
    double phi = kHalfPi - 2.0 * std::atan(t);
    for (int iteration = 0;; ++iteration)
    {
        if (iteration == kMaxLatitudeIterations)
        {
            warn_latitude_iteration_cap("Lambert conformal conic");
            break;
        }
        const double e_sin_phi = e * std::sin(phi);
        // conic_t solved for the latitude outside the eccentric term. The eccentricity is small,
        // so successive values close in quickly.
        const double next = kHalfPi - 2.0 * std::atan(t * std::pow((1.0 - e_sin_phi) / (1.0 + e_sin_phi), e / 2.0));
        const double difference = std::fabs(next - phi);
        qel_notice_stream().digits(12) << "Diff is: " << difference << std::endl;
        phi = next;
        // In radians; about 0.06 mm on the Earth. phi has already taken the newer value when the
        // loop ends.
        if (difference <= 1e-11)
            break;
    }
    return {phi * Rad2Deg, longitude};
}

// Follows the same steps as LCC_forward, with the radius taken from q so that areas are kept. The
// default origin, 23 N 96 W, again maps to (0, 0).
std::pair<double, double> QelCoordinateConverter::AEAC_forward(std::pair<double, double> lat_long) const
{
    const double a = Ellipsoid.get_EquatorialRadius();
    const double e2 = Ellipsoid.get_EccentricitySquared();
    const double e = Ellipsoid.get_Eccentricity();
    const ConicParameters p = conic_parameters(Projection.get_DoubleParameters(), Deg2Rad);
    const AlbersConstants k = albers_constants(p, a, e2, e);

    const double phi = lat_long.first * Deg2Rad;
    const double delta_lambda = longitude_from_central_meridian(lat_long.second, p.lambda0, Rad2Deg) * Deg2Rad;
    // Dividing by n gives the radius its sign, matching rho0 for a cone opening south.
    const double rho = a * std::sqrt(k.C - k.n * conic_q(phi, e)) / k.n;
    const double theta = k.n * delta_lambda;
    return {rho * std::sin(theta), k.rho0 - rho * std::cos(theta)};
}

// Undoes AEAC_forward: the radius gives q, the angle gives the longitude, and the latitude is
// found from q by Newton steps unless q lies at or beyond its value at a pole.
std::pair<double, double> QelCoordinateConverter::AEAC_inverse(std::pair<double, double> easting_northing) const
{
    const double a = Ellipsoid.get_EquatorialRadius();
    const double e2 = Ellipsoid.get_EccentricitySquared();
    const double e = Ellipsoid.get_Eccentricity();
    const ConicParameters p = conic_parameters(Projection.get_DoubleParameters(), Deg2Rad);
    const AlbersConstants k = albers_constants(p, a, e2, e);

    const double x = easting_northing.first;
    const double y = easting_northing.second;
    // Left unsigned, unlike in LCC_inverse, because only its square is used; cone_angle deals with
    // the sign of n itself.
    const double rho = std::sqrt(x * x + (k.rho0 - y) * (k.rho0 - y));
    // The forward radius solved for q: rho^2 n^2 / a^2 = C - n q.
    const double q = (k.C - rho * rho * k.n * k.n / (a * a)) / k.n;
    const double theta = cone_angle(x, y, k.rho0, k.n);
    const double longitude = wrap_longitude((theta / k.n + p.lambda0) * Rad2Deg);

    // q/2 outside [-1, 1] (a point at or beyond a pole, after rounding) would
    // make the first guess NaN; the pole itself is the answer there.
    const double first_guess = std::asin(std::max(-1.0, std::min(1.0, q / 2.0)));
    qel_notice_stream() << std::endl << std::endl << "--------------------------" << std::endl;
    qel_notice_stream().digits(12) << "First guess is: " << first_guess * Rad2Deg << std::endl;

    // The largest value q can take on this ellipsoid, close to 2 for a small flattening.
    const double q_pole = conic_q(kHalfPi, e);
    double phi = first_guess;
    // At a pole the Newton step would divide by a vanishing cosine, and beyond it no latitude
    // matches q, so both cases settle on the pole with the sign of q.
    if (std::fabs(q) >= q_pole)
    {
        phi = q < 0.0 ? -kHalfPi : kHalfPi;
    }
    else
    {
        for (int iteration = 0;; ++iteration)
        {
            if (iteration == kMaxLatitudeIterations)
            {
                warn_latitude_iteration_cap("Albers equal-area conic");
                break;
            }
            const double sin_phi = std::sin(phi);
            const double W = 1.0 - e2 * sin_phi * sin_phi;
            const double e_sin_phi = e * sin_phi;
            // One Newton step on q(phi) = q. The bracket is the remaining difference, already
            // divided by 1 - e2, and the factor before it is the inverse of the slope, which holds
            // the cosine the pole test protects.
            const double next = phi + W * W / (2.0 * std::cos(phi)) *
                                          (q / (1.0 - e2) - sin_phi / W +
                                           (1.0 / (2.0 * e)) * std::log((1.0 - e_sin_phi) / (1.0 + e_sin_phi)));
            const double difference = std::fabs(next - phi);
            qel_notice_stream().digits(12) << "Diff is: " << difference << std::endl;
            phi = next;
            if (difference <= 1e-11)
                break;
        }
    }

    const double latitude = phi * Rad2Deg;
    const std::map<std::string, double>& parameters = Projection.get_DoubleParameters();
    qel_notice_stream() << "==================================" << std::endl;
    qel_notice_stream() << "The parameters are: " << std::endl;
    // Printed straight from the parameter map, so the angles appear in degrees rather than in the
    // radians used above.
    qel_notice_stream().digits(12) << "phi_0: " << parameter_or_zero(parameters, "phi_0") << std::endl;
    qel_notice_stream().digits(12) << "lambda_0: " << parameter_or_zero(parameters, "lambda_0") << std::endl;
    qel_notice_stream().digits(12) << "phi_1: " << parameter_or_zero(parameters, "phi_1") << std::endl;
    qel_notice_stream().digits(12) << "phi_2: " << parameter_or_zero(parameters, "phi_2") << std::endl;
    qel_notice_stream().digits(12) << "Equatorial radius " << a << std::endl;
    qel_notice_stream().digits(12) << "Eccentricity: " << e << std::endl;
    qel_notice_stream() << std::endl;
    qel_notice_stream() << "The location of the point is: " << std::endl;
    qel_notice_stream().digits(12) << "Easting: " << x << std::endl;
    qel_notice_stream().digits(12) << "Northing: " << y << std::endl;
    qel_notice_stream() << "And the converted point is: " << std::endl;
    qel_notice_stream().digits(12) << "latitude: " << latitude << std::endl;
    qel_notice_stream().digits(12) << "longitude: " << longitude << std::endl;
    qel_notice_stream() << "==================================" << std::endl;
    qel_notice_stream() << std::endl;
    return {latitude, longitude};
}

// Returns (easting, northing), although the series function hands back the northing first. The
// zone comes from the projection and not from the point, so a longitude outside the zone is still
// measured from that zone's meridian.
std::pair<double, double> QelCoordinateConverter::UTM_forward(std::pair<double, double> lat_long) const
{
    const double k0 = parameter_or_zero(Projection.get_DoubleParameters(), "k_0");
    const int zone = parameter_or_zero(Projection.get_IntParameters(), "zone");
    double northing = 0.0, easting = 0.0;
    transverse_mercator_forward(Ellipsoid.get_EquatorialRadius(), Ellipsoid.get_EccentricitySquared(), k0, Deg2Rad,
                                lat_long.first, wrap_longitude(lat_long.second), central_meridian_of_zone(zone),
                                northing, easting);

    qel_notice_stream() << "=======================" << std::endl;
    qel_notice_stream() << "UTM conversion" << std::endl;
    qel_notice_stream().digits(12) << "latitude is: " << lat_long.first << std::endl;
    qel_notice_stream().digits(12) << "longitude is: " << lat_long.second << std::endl;
    qel_notice_stream().digits(12) << "Easting is: " << easting << std::endl;
    qel_notice_stream().digits(12) << "Northing is: " << northing << std::endl;
    qel_notice_stream() << "=======================" << std::endl;
    qel_notice_stream() << std::endl << std::endl << std::endl;
    return {easting, northing};
}

// Takes (easting, northing) and returns (latitude, longitude) in degrees. Outside the domain of
// the series both values are NoPosition.
std::pair<double, double> QelCoordinateConverter::UTM_inverse(std::pair<double, double> easting_northing) const
{
    const double k0 = parameter_or_zero(Projection.get_DoubleParameters(), "k_0");
    const int zone = parameter_or_zero(Projection.get_IntParameters(), "zone");
    // Only the value 1 means north; a missing key reads as 0 and is treated as south.
    const bool is_north = parameter_or_zero(Projection.get_IntParameters(), "is_north") == 1;
    const double easting = easting_northing.first;
    const double northing = easting_northing.second;
    double latitude = 0.0, longitude = 0.0;
    transverse_mercator_inverse(Ellipsoid.get_EquatorialRadius(), Ellipsoid.get_EccentricitySquared(), k0, Rad2Deg,
                                is_north ? northing : northing - 10000000.0, easting,
                                central_meridian_of_zone(zone), latitude, longitude);

    qel_notice_stream() << "=======================" << std::endl;
    qel_notice_stream() << "UTM conversion" << std::endl;
    qel_notice_stream().digits(12) << "Easting is: " << easting << std::endl;
    qel_notice_stream().digits(12) << "Northing is: " << northing << std::endl;
    qel_notice_stream().digits(12) << "latitude is: " << latitude << std::endl;
    qel_notice_stream().digits(12) << "longitude is: " << longitude << std::endl;
    qel_notice_stream() << "=======================" << std::endl;
    qel_notice_stream() << std::endl << std::endl << std::endl;
    return {latitude, longitude};
}

// Chooses the projection by comparing the type name with the exact strings that set_projection
// assigns; a new projection needs its name there, here and in Convert_EN_to_LL.
std::pair<double, double> QelCoordinateConverter::Convert_LL_to_EN(std::pair<double, double> lat_long) const
{
    const std::string& type = Projection.get_ProjectionType();
    if (type == "Albers_Conic_Equal_Area")
    {
        qel_notice_stream() << "You want Albers Equal Area Conic, super! I've coded that up." << std::endl;
        return AEAC_forward(lat_long);
    }
    if (type == "Transverse_Mercator")
    {
        qel_notice_stream() << "You want transverse mercator, super! I've coded that up." << std::endl;
        return UTM_forward(lat_long);
    }
    if (type == "Lambert_Conformal_Conic_2SP")
    {
        qel_notice_stream() << "You want Lambert Conformal Conic, super! I've coded that up." << std::endl;
        return LCC_forward(lat_long);
    }
    qel_warning_stream() << "I didn't find a valid type. Can you double check?" << std::endl;
    // An unknown type is reported by a warning and this pair of values, not by an exception.
    return {-9999.0, -9999.0};
}

// The reverse of Convert_LL_to_EN, with the order of the pair reversed too: easting first in,
// latitude first out.
std::pair<double, double> QelCoordinateConverter::Convert_EN_to_LL(std::pair<double, double> easting_northing) const
{
    const std::string& type = Projection.get_ProjectionType();
    if (type == "Albers_Conic_Equal_Area")
    {
        qel_notice_stream() << "You want albers equal area conic, super! I've coded that up." << std::endl;
        return AEAC_inverse(easting_northing);
    }
    if (type == "Transverse_Mercator")
    {
        qel_notice_stream() << "You want transverse mercator, super! I've coded that up." << std::endl;
        return UTM_inverse(easting_northing);
    }
    if (type == "Lambert_Conformal_Conic_2SP")
    {
        qel_notice_stream() << "You want Lambert Conformal Conic, super! I've coded that up." << std::endl;
        return LCC_inverse(easting_northing);
    }
    qel_warning_stream() << "I didn't find a valid type. Can you double check?" << std::endl;
    // The same marker as in the forward direction; here it lies far outside the range of latitudes
    // and longitudes.
    return {-9999.0, -9999.0};
}
