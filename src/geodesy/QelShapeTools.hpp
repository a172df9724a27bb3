// Geodesy, map projections and vector files: latitude/longitude <-> UTM and
// British National Grid, datum shifts, reference ellipsoids and projections,
// well-known-text coordinate reference systems, and point/polyline shapefiles.
#ifndef QelShapeTools_HPP
#define QelShapeTools_HPP

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One row of the ellipsoid table.
struct QelEllipsoid
{
    std::string Name;
    double EquatorialRadius = 0.0;     // semi-major axis a, metres
    double EccentricitySquared = 0.0;  // first eccentricity squared e^2
};

// One row of the datum table: a three-parameter geocentric translation.
struct QelDatum
{
    std::string Name;
    int EllipsoidIndex = 0;  // row of the ellipsoid table
    double DeltaX = 0.0;     // metres
    double DeltaY = 0.0;
    double DeltaZ = 0.0;
};

// The part of the UTM to latitude/longitude conversion that depends on the
// northing alone (the footpoint latitude and its trigonometric terms), from
// QelCoordinateConverterLLandUTM::northing_terms. The cells of one grid row
// share a northing, so a table of many cells converts each with a few
// multiplications; the result is UTMtoLL's to the last bit.
class QelUTMNorthingTerms
{
  public:
    // Latitude and longitude (degrees) of the position at this northing;
    // both NoPosition outside the zone's domain (see UTMtoLL).
    void lat_long(double easting, double& latitude, double& longitude) const;
    // Whether the position at this northing and `easting` lies in the domain.
    bool in_domain(double easting) const;

    struct Terms
    {
        double Phi1 = 0.0;
        double CosPhi1 = 1.0;
        double EastingScale = 1.0;
        double LatitudeFactor = 0.0;
        double Latitude4 = 0.0;
        double Latitude6 = 0.0;
        double Longitude3 = 0.0;
        double Longitude5 = 0.0;
        double CentralMeridian = 0.0;
        double Rad2Deg = 0.0;
        // The northing lies between the poles.
        bool NorthingInDomain = true;
    };

  private:
    friend class QelCoordinateConverterLLandUTM;
    Terms Values;
};

// Converts latitude/longitude (decimal degrees) to UTM easting/northing (metres)
// and back, British National Grid to latitude/longitude, and shifts positions
// between datums. The UTM operations always compute on WGS 84 (the constants
// below); the ellipsoid index they take is accepted and ignored (callers pass 22).
class QelCoordinateConverterLLandUTM
{
  public:
    QelCoordinateConverterLLandUTM();
    QelCoordinateConverterLLandUTM(const QelCoordinateConverterLLandUTM& other) = default;
    QelCoordinateConverterLLandUTM& operator=(const QelCoordinateConverterLLandUTM& other) = default;
    ~QelCoordinateConverterLLandUTM() = default;

    // Builds both tables and sets the constants; calling it again gives the same values.
    void create();

    // Geographic to UTM in the zone the position falls in. Prints "Zone is  <zone>".
    void LLtoUTM(int ellipsoid_index, double latitude, double longitude, double& northing,
                 double& easting, int& zone) const;

    // Geographic to UTM in the given zone, warning when the position lies elsewhere.
    void LLtoUTM_ForceZone(int ellipsoid_index, double latitude, double longitude, double& northing,
                           double& easting, int zone) const;

    // UTM to geographic degrees; isNorth false means the northing carries the
    // southern false northing of 10 000 000 m. A position outside the zone's
    // domain (in_zone_domain) has no latitude and longitude: both are
    // NoPosition, never a latitude beyond 90 degrees.
    void UTMtoLL(int ellipsoid_index, double northing, double easting, int zone, bool isNorth,
                 double& latitude, double& longitude) const;
    // The domain of a zone: northings between the poles (within the
    // meridian's quarter, 9 997 965 m, of the equator) and eastings within
    // DomainHalfWidth of the false easting, beyond which the series no
    // longer give the position.
    bool in_zone_domain(double northing, double easting, bool isNorth) const;
    static constexpr double DomainHalfWidth = 500000.0;
    // The latitude and longitude of a position outside the domain: the
    // nodata value of the tables.
    static constexpr double NoPosition = -9999.0;
    // The terms of UTMtoLL for one northing, zone and hemisphere.
    QelUTMNorthingTerms northing_terms(double northing, int zone, bool isNorth) const;

    // British National Grid metres to latitude/longitude on Airy 1830 (no datum shift).
    void BNGtoLL(double northing, double easting, double& latitude, double& longitude) const;

    // Moves a position (degrees, ellipsoidal height in metres) from one row of the
    // datum table to another. Both indices must lie in 0..27.
    void DatumConvert(int from_datum, double latitude, double longitude, double height, int to_datum,
                      double& latitude_out, double& longitude_out, double& height_out) const;

    // The natural UTM zone of a position, with the Norway and Svalbard exceptions.
    static int natural_zone(double latitude, double longitude);

    const std::vector<QelEllipsoid>& get_ellipsoids() const { return Ellipsoids; }
    const std::vector<QelDatum>& get_datums() const { return Datums; }

  private:
    std::vector<QelEllipsoid> Ellipsoids;
    std::vector<QelDatum> Datums;

    double Deg2Rad = 0.0;
    double Rad2Deg = 0.0;
    double TwoPi = 0.0;
    double HalfPi = 0.0;
    double HundredKilometres = 0.0;
    double SemiMajorAxis = 0.0;
    double SemiMinorAxis = 0.0;
    double Flattening = 0.0;
    double Eccentricity = 0.0;
    double SecondEccentricity = 0.0;
    double ScaleFactor = 0.0;
    double FalseEasting = 0.0;
    double FalseNorthingNorth = 0.0;
    double FalseNorthingSouth = 0.0;
    double EccentricitySquared = 0.0;
    double EccentricityFourth = 0.0;
    double EccentricitySixth = 0.0;
    double SecondEccentricitySquared = 0.0;
};

// ---------------------------------------------------------------------------
// Reference ellipsoids and map projections
// ---------------------------------------------------------------------------

// A named ellipsoid with its derived constants. The name itself is never stored.
class QelReferenceEllipsoid
{
  public:
    QelReferenceEllipsoid() { create(); }
    explicit QelReferenceEllipsoid(const std::string& name) { create(name); }

    // WGS 84, silently.
    void create();
    // Prints "Setting your ellipsoid", then looks the name up.
    void create(const std::string& name);

    // Exact, case-sensitive lookup; unknown names fall back to WGS 84 with a message.
    void set_ellipsoid_parameters(const std::string& name);
    bool check_ellipsoid() const { return true; }

    const std::string& get_Name() const { return Name; }
    double get_EquatorialRadius() const { return EquatorialRadius; }
    double get_Flattening() const { return Flattening; }
    double get_InverseFlattening() const { return InverseFlattening; }
    double get_EccentricitySquared() const { return EccentricitySquared; }
    double get_Eccentricity() const { return Eccentricity; }

  private:
    std::string Name;
    double EquatorialRadius = 0.0;  // a, metres
    double Flattening = 0.0;
    double InverseFlattening = 0.0;
    double EccentricitySquared = 0.0;
    double Eccentricity = 0.0;
};

// A projection type with its parameters, keyed by an EPSG code. Angles in the
// double parameters ("phi_0", "lambda_0", "phi_1", "phi_2") are in degrees.
class QelProjectionInfo
{
  public:
    QelProjectionInfo() { create(); }
    explicit QelProjectionInfo(int code) { create(code); }
    QelProjectionInfo(int code, const std::string& type, const std::map<std::string, int>& int_parameters,
                      const std::map<std::string, double>& double_parameters,
                      const QelReferenceEllipsoid& ellipsoid)
    {
        create(code, type, int_parameters, double_parameters, ellipsoid);
    }

    void create() {}
    void create(int code) { set_projection(code); }
    void create(int code, const std::string& type, const std::map<std::string, int>& int_parameters,
                const std::map<std::string, double>& double_parameters, const QelReferenceEllipsoid& ellipsoid);

    // The settings of one of the known codes (0, 1, 32634, 32618); others fall
    // back to the default Lambert conformal conic with code 0.
    void set_projection(int code);
    bool check_projection() const { return true; }
    void print_projection_parameters() const;

    int get_EPSGCode() const { return EPSGCode; }
    const std::string& get_ProjectionType() const { return ProjectionType; }
    const std::map<std::string, double>& get_DoubleParameters() const { return DoubleParameters; }
    const std::map<std::string, int>& get_IntParameters() const { return IntParameters; }
    const QelReferenceEllipsoid& get_Ellipsoid() const { return Ellipsoid; }

  private:
    int EPSGCode = 0;
    std::string ProjectionType;
    std::map<std::string, double> DoubleParameters;
    std::map<std::string, int> IntParameters;
    QelReferenceEllipsoid Ellipsoid;
};

// An ellipsoid plus a projection. Geographic pairs are (latitude, longitude) in
// degrees, projected pairs (easting, northing) in metres.
class QelCoordinateConverter
{
  public:
    QelCoordinateConverter() { create(); }
    explicit QelCoordinateConverter(int code) { create(code); }
    QelCoordinateConverter(int code, const std::string& ellipsoid_name) { create(code, ellipsoid_name); }
    QelCoordinateConverter(const QelReferenceEllipsoid& ellipsoid, const QelProjectionInfo& projection)
    {
        create(ellipsoid, projection);
    }

    void create();
    void create(int code);
    void create(int code, const std::string& ellipsoid_name);
    // Any projection, such as one read from well-known text, on any ellipsoid.
    void create(const QelReferenceEllipsoid& ellipsoid, const QelProjectionInfo& projection);

    std::pair<double, double> LCC_forward(std::pair<double, double> lat_long) const;
    std::pair<double, double> LCC_inverse(std::pair<double, double> easting_northing) const;
    std::pair<double, double> AEAC_forward(std::pair<double, double> lat_long) const;
    std::pair<double, double> AEAC_inverse(std::pair<double, double> easting_northing) const;
    std::pair<double, double> UTM_forward(std::pair<double, double> lat_long) const;
    std::pair<double, double> UTM_inverse(std::pair<double, double> easting_northing) const;

    // Dispatch on the projection type; an unknown type gives (-9999, -9999).
    std::pair<double, double> Convert_LL_to_EN(std::pair<double, double> lat_long) const;
    std::pair<double, double> Convert_EN_to_LL(std::pair<double, double> easting_northing) const;

    const QelReferenceEllipsoid& get_Ellipsoid() const { return Ellipsoid; }
    const QelProjectionInfo& get_Projection() const { return Projection; }

  private:
    QelReferenceEllipsoid Ellipsoid;
    QelProjectionInfo Projection;
    double Deg2Rad = 0.017453292519943295;
    double Rad2Deg = 57.29577951308232;
};

// ---------------------------------------------------------------------------
// Well-known-text coordinate reference systems
// ---------------------------------------------------------------------------

// Reads OGC WKT projected systems, one per line, and always adds the 120 WGS 84
// UTM zones (EPSG 32601-32660 north, 32701-32760 south).
class QelOGCWKTCRSReader
{
  public:
    QelOGCWKTCRSReader() { create(); }
    explicit QelOGCWKTCRSReader(const std::string& file_name) { create(file_name); }
    QelOGCWKTCRSReader(const std::string& path, const std::string& file_name) { create(path, file_name); }

    void create();
    void create(const std::string& file_name);
    void create(const std::string& path, const std::string& file_name);

    void read_OGCWKT_file(const std::string& file_name);
    void parse_OGCWKT_line(std::string line);
    std::string parse_keyword(const std::string& line, const std::string& keyword) const;
    std::string parse_projection(std::string line) const;
    std::string parse_ellipsoid(std::string line) const;
    int parse_EPSG(std::string line) const;
    std::map<std::string, double> parse_conic_parameters(std::string line) const;
    void populate_UTM_data();

    const std::map<int, QelProjectionInfo>& get_ProjectionsByEPSG() const { return ProjectionsByEPSG; }

  private:
    std::map<int, QelProjectionInfo> ProjectionsByEPSG;
};

// ---------------------------------------------------------------------------
// Vector files
// ---------------------------------------------------------------------------

// A list of points, or the vertices of one polyline.
struct PointData
{
    std::vector<double> X;  // eastings
    std::vector<double> Y;  // northings, same length as X
};

// The points of a point shapefile (main .shp file, whole name given).
PointData LoadShapefile(std::string file_name);

// The lines of a polyline shapefile, in file order: one element per part of
// each record (so a single-part record gives one element), and one empty
// element for a record without points.
std::vector<PointData> LoadPolyline(std::string file_name);

// Cell-centre coordinates of channel-file nodes: multistem_option 0 keeps the
// main stem (channel 0), 1 every node, 2 the nodes of `channel_number`.
PointData LoadChannelTree(std::string file_name, int multistem_option, int channel_number);

PointData get_point_data_from_coordinates(const std::vector<double>& x, const std::vector<double>& y);
PointData get_point_data_from_coordinates(const std::vector<float>& x, const std::vector<float>& y);

// True on a host that stores the least significant byte first.
bool SystemEndiannessTest();
// Reverses the order of the n bytes at `bytes` in place.
void ByteSwap(int n, void* bytes);
// Length of the file in bytes; the stream's position is restored.
std::int64_t getFileSize(std::FILE* file);

#endif
