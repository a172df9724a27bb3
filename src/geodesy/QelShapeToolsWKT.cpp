// Well-known-text coordinate reference systems: string searches on one
// projected system per line (white space removed), not a full WKT grammar.
#include "geodesy/QelShapeTools.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"

#include <charconv>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace
{
// The search is case sensitive, which is why the callers list several spellings of a keyword.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Compares whole names, so a longer name that merely begins with a candidate does not match.
bool is_one_of(const std::string& name, const std::vector<std::string>& names)
{
    for (const std::string& candidate : names)
        if (name == candidate)
            return true;
    return false;
}

// The leading base-10 integer of a text (an optional sign, then digits), as
// atoi reads it but in the classic locale; no digits, or too many, give 0.
int leading_integer(const std::string& text)
{
    std::size_t start = 0;
    // from_chars accepts a minus sign but not a plus sign, so the plus is stepped over here.
    if (start < text.size() && text[start] == '+')
        ++start;
    int value = 0;
    const auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // Text after the digits is no error, so 32633 followed by a quote still gives 32633. Too large
    // a number sets ec and gives 0.
    return result.ec == std::errc() ? value : 0;
}

// The leading decimal number of a text, as strtod reads it but in the classic
// locale; no number gives 0.
double leading_double(const std::string& text)
{
    std::size_t start = 0;
    if (start < text.size() && text[start] == '+')
        ++start;
    double value = 0.0;
    const auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0.0;
}

// The name that starts two characters after the block's first "[" (past the
// opening quote) and ends before its closing quote. Without a closing quote it
// ends two characters before `terminator`, the first "]" or ",".
std::string quoted_name_in_block(const std::string& block, char terminator)
{
    const std::size_t open = block.find('[');
    if (open == std::string::npos)
        return "";
    // In ["WGS84",6378137] the bracket is at 0 and the quote at 1, so the name starts at 2 and
    // ends at the quote at 7.
    const std::size_t start = open + 2;
    // A start equal to the block size passes, since find and substr both accept that position. One
    // beyond it would make substr throw.
    if (start > block.size())
        return "";
    std::size_t end = block.find('"', start);
    if (end == std::string::npos)
    {
        const std::size_t stop = block.find(terminator, open);
        if (stop == std::string::npos || stop < start + 1)
            return "";
        end = stop - 1;
    }
    return end > start ? block.substr(start, end - start) : "";
}

// The value of the parameter clause at the last occurrence of `key`: the
// number after the first comma, up to the next "]".
double parameter_value_at_last(const std::string& line, const std::string& key)
{
    // The key must occur in the line, which conic_parameter checks first. If it did not, npos + 1
    // would wrap to 0 and the first comma of the line would be used.
    const std::size_t at = line.rfind(key);
    const std::size_t comma = line.find(',', at + 1);
    if (comma == std::string::npos)
        return 0.0;
    const std::size_t close = line.find(']', comma + 1);
    // For ["standard_parallel_1",29.5] this cuts out 29.5. Without a closing bracket, the rest of
    // the line is handed to leading_double, which stops at the first character that is not part of
    // the number.
    const std::size_t length = close == std::string::npos ? std::string::npos : close - comma - 1;
    return leading_double(line.substr(comma + 1, length));
}

// The first of `keys` that occurs in the line; found is false when none does.
double conic_parameter(const std::string& line, const std::vector<std::string>& keys, bool& found)
{
    // The order of the keys sets their priority, not their order in the line. `found` lets the
    // caller tell a missing parameter from one whose value is 0, as both return 0.
    for (const std::string& key : keys)
    {
        if (contains(line, key))
        {
            found = true;
            return parameter_value_at_last(line, key);
        }
    }
    found = false;
    return 0.0;
}
}  // namespace

// Fills the table with the built-in UTM systems alone and reads no file.
void QelOGCWKTCRSReader::create()
{
    populate_UTM_data();
}

// The UTM systems are added after the file is read, so they replace file entries with the same
// codes. Swapping the two calls would let the file's versions win, and those carry neither zone
// nor hemisphere.
void QelOGCWKTCRSReader::create(const std::string& file_name)
{
    read_OGCWKT_file(file_name);
    qel_notice_stream() << "I've got the file, now for UTM" << std::endl;
    populate_UTM_data();
}

void QelOGCWKTCRSReader::create(const std::string& path, const std::string& file_name)
{
    // No separator is added between the two strings, so the result of FixPath has to end in one
    // already.
    create(FixPath(path) + file_name);
}

void QelOGCWKTCRSReader::read_OGCWKT_file(const std::string& file_name)
{
    std::ifstream input(file_name);
    if (!input.is_open())
        qel_fatal("\nFATAL ERROR: Trying to load OGC WKT CRS data but the file \n" + file_name + "\ndoesn't exist!");

    // The empty text read at the end of a file that ends in a newline is kept too.
    std::vector<std::string> lines;
    while (input.good())
    {
        std::string line;
        std::getline(input, line);
        lines.push_back(line);
    }

    for (const std::string& line : lines)
    {
        qel_notice_stream() << line << std::endl;
        qel_notice_stream() << "========" << std::endl;
        // Lines without the upper-case keyword, such as blank lines or purely geographic systems,
        // are echoed to the log but add no projection.
        if (contains(line, "PROJCS"))
            parse_OGCWKT_line(line);
    }
}

// Returns the bracketed block after the first occurrence of the keyword, including both brackets,
// or an empty text if the keyword or its bracket is missing. quoted_name_in_block then finds the
// opening bracket at position 0.
std::string QelOGCWKTCRSReader::parse_keyword(const std::string& line, const std::string& keyword) const
{
    const std::size_t at = line.find(keyword);
    if (at == std::string::npos)
        return "";
    const std::size_t open = line.find('[', at);
    if (open == std::string::npos)
        return "";

    // The depth count skips nested clauses. In
    // SPHEROID["GRS80",6378137,298.257,AUTHORITY["EPSG","7019"]] the first closing bracket only
    // takes the depth from 2 to 1, and the second ends the block. Brackets inside quotes are
    // counted too.
    int depth = 1;
    for (std::size_t i = open + 1; i < line.size(); ++i)
    {
        if (line[i] == '[')
            ++depth;
        else if (line[i] == ']')
        {
            if (depth == 1)
                return line.substr(open, i - open + 1);
            --depth;
        }
    }
    // An unclosed block yields the rest of the line instead of an error.
    return line.substr(open);
}

// Maps the known spellings to the three names that parse_OGCWKT_line tests for. Any other name is
// returned unchanged, and a missing clause gives an empty text; both end up in that method's
// unsupported branch. A new spelling must be added here, since the comparison is exact.
std::string QelOGCWKTCRSReader::parse_projection(std::string line) const
{
    line = RemoveSpaces(line);
    const std::string name = quoted_name_in_block(parse_keyword(line, "PROJECTION"), ']');

    if (is_one_of(name, {"Lambert_Conformal_Conic_2SP", "Lambert_Conformal_Conic", "lambert_conformal_conic_2sp",
                         "lambert_conformal_conic", "LAMBERT_CONFORMAL_CONIC_2SP", "LAMBERT_CONFORMAL_CONIC", "LCC",
                         "lcc"}))
        return "Lambert_Conformal_Conic_2SP";
    if (is_one_of(name, {"Transverse_Mercator", "transverse_mercator", "TRANSVERSE_MERCATOR", "UTM", "utm"}))
        return "Transverse_Mercator";
    if (is_one_of(name, {"Albers_Conic_Equal_Area", "albers_conic_equal_area", "ALBERS_CONIC_EQUAL_AREA"}))
        return "Albers_Conic_Equal_Area";
    return name;
}

// Reduces the ellipsoid's spellings to one short name, which parse_OGCWKT_line hands to
// QelReferenceEllipsoid. A line without an ellipsoid clause counts as WGS84, while an unknown name
// is returned as written after a warning.
std::string QelOGCWKTCRSReader::parse_ellipsoid(std::string line) const
{
    line = RemoveSpaces(line);
    std::string keyword;
    if (contains(line, "ELLIPSOID"))
        keyword = "ELLIPSOID";
    else if (contains(line, "SPHEROID"))
        keyword = "SPHEROID";
    else
    {
        qel_warning_stream() << "Warning, I did not find an ellipsoid or spheroid code so I am assuming WGS84"
                             << std::endl;
        return "WGS84";
    }
    // The terminator is a comma here, because the axis length follows the name; in a projection
    // clause the bracket follows directly.
    const std::string name = quoted_name_in_block(parse_keyword(line, keyword), ',');

    if (is_one_of(name, {"WGS84", "WGS_84", "wgs_84", "wgs84", "WGS_1984", "WGS1984", "wgs1984", "wgs_1984"}))
        return "WGS84";
    if (is_one_of(name, {"WGS72", "WGS_72", "wgs_72", "wgs72", "WGS_1972", "WGS1972", "wgs1972", "wgs_1972"}))
        return "WGS72";
    if (is_one_of(name, {"GRS80", "GRS_80", "grs_80", "grs80", "GRS_1980", "GRS1980", "grs1980", "grs_1980"}))
        return "GRS80";
    if (is_one_of(name, {"Clarke_1866", "Clarke1866", "CLARKE1866", "clarke1866", "CLARKE_1866", "clarke_1866",
                         "Clarke_66", "Clarke66", "CLARKE66", "clarke66", "CLARKE_66", "clarke_66"}))
        return "Clarke1866";
    qel_warning_stream() << "Warning, the ellipsoid is not one of WGS84, WGS72, Clarke1866, or GRS80." << std::endl;
    return name;
}

// Uses the last clause because the inner parts of a system, such as its datum and ellipsoid, can
// carry codes of their own, while the clause of the system as a whole closes the line. Returns 0
// when no number can be read.
int QelOGCWKTCRSReader::parse_EPSG(std::string line) const
{
    line = RemoveSpaces(line);
    // The last authority clause reads EPSG","<code>"]: the code starts 7
    // characters after the "E" and ends before the quote that precedes "]".
    // A line without one is read from its seventh character on.
    const std::size_t at = line.rfind("EPSG");
    const std::size_t start = (at == std::string::npos ? 0 : at) + 7;
    if (start >= line.size())
        return 0;
    const std::string rest = line.substr(start);
    const std::size_t close = rest.find(']');
    if (close == std::string::npos)
        return leading_integer(rest);
    // A bracket at position 0 leaves no room for a code, and close - 1 would wrap round to a huge
    // length.
    if (close == 0)
        return 0;
    // For a line ending in "EPSG","32633"]] the rest is 32633"]] with the bracket at 6, so the
    // first five characters are the code.
    return leading_integer(rest.substr(0, close - 1));
}

// Looks up the two standard parallels and the origin by name and returns them under fixed keys.
// All four keys are present in the result, because a parameter that is not in the line is stored
// as 0.
std::map<std::string, double> QelOGCWKTCRSReader::parse_conic_parameters(std::string line) const
{
    line = RemoveSpaces(line);
    // The names of the OGC forms written by GDAL ("latitude_of_origin",
    // "central_meridian") follow the ones of the ESRI forms.
    bool found = false;
    const double phi_1 = conic_parameter(line, {"Standard_Parallel_1", "standard_parallel_1"}, found);
    if (!found)
        qel_warning_stream() << "Standard parallel 1 not found! Defaulting to 0." << std::endl;
    const double phi_2 = conic_parameter(line, {"Standard_Parallel_2", "standard_parallel_2"}, found);
    if (!found)
        qel_warning_stream() << "Standard parallel 2 not found! Defaulting to 0." << std::endl;
    const double phi_0 = conic_parameter(
        line, {"Latitude_Of_Origin", "latitude_of_center", "latitude_of_origin", "Latitude_Of_Center"}, found);
    const double lambda_0 = conic_parameter(
        line, {"Longitude_Of_Origin", "longitude_of_center", "Central_Meridian", "central_meridian", "Longitude_Of_Center"},
        found);
    if (!found)
        qel_warning_stream() << "Warning! Origin latitude not found!" << std::endl;

    qel_notice_stream().digits(12) << "Central latitude / phi_0 is: " << phi_0 << std::endl;
    qel_notice_stream().digits(12) << "Central longitude / lambda_0 is: " << lambda_0 << std::endl;
    qel_notice_stream().digits(12) << "Standard parallel 1 / phi_1 is: " << phi_1 << std::endl;
    qel_notice_stream().digits(12) << "Standard parallel 2 / phi_2 is: " << phi_2 << std::endl;
    return {{"phi_0", phi_0}, {"lambda_0", lambda_0}, {"phi_1", phi_1}, {"phi_2", phi_2}};
}

// Turns one projected system into an entry of ProjectionsByEPSG. The type decides how much is
// read: conic projections get their four parameters, Transverse Mercator is stored without any,
// and other types add nothing to the table.
void QelOGCWKTCRSReader::parse_OGCWKT_line(std::string line)
{
    // Removing the spaces first matters because the helpers work with fixed distances between
    // keyword, quote and value. They strip the line again, so each also accepts raw text.
    line = RemoveSpaces(line);
    const std::string type = parse_projection(line);
    const std::string ellipsoid_name = parse_ellipsoid(line);
    const int code = parse_EPSG(line);
    const QelReferenceEllipsoid ellipsoid(ellipsoid_name);

    std::map<std::string, double> double_parameters;
    if (type == "Lambert_Conformal_Conic_2SP" || type == "Albers_Conic_Equal_Area")
    {
        qel_notice_stream() << "This is a conic projection. Let me get the parameters." << std::endl;
        double_parameters = parse_conic_parameters(line);
    }
    else if (type == "Transverse_Mercator")
    {
        qel_notice_stream() << "This is a mercator projection." << std::endl;
    }
    else
    {
        qel_warning_stream() << "The projection type " << type << " is not currently supported." << std::endl
                             << "Options are (this is case sensitive): " << std::endl
                             << "Lambert_Conformal_Conic_2SP" << std::endl
                             << "Albers_Conic_Equal_Area" << std::endl
                             << "Transverse_Mercator" << std::endl;
        // Leaving here keeps a system with an unknown projection out of the table.
        return;
    }
    // Assigning through the index replaces an earlier entry with the same code, so the last line
    // in the file wins.
    ProjectionsByEPSG[code] = QelProjectionInfo(code, type, {}, double_parameters, ellipsoid);
}

// Adds the 120 WGS84 UTM systems, whose codes are 32600 plus the zone in the north and 32700 plus
// the zone in the south: zone 33 gives 32633 and 32733. The hemispheres differ only in the code
// and is_north. Entries already stored under these codes are overwritten.
void QelOGCWKTCRSReader::populate_UTM_data()
{
    const QelReferenceEllipsoid wgs84("WGS84");
    // 0.9996 is the standard UTM scale factor on the central meridian, the same for all zones.
    const std::map<std::string, double> double_parameters = {{"k_0", 0.9996}};
    for (int zone = 1; zone <= 60; ++zone)
        ProjectionsByEPSG[32600 + zone] =
            QelProjectionInfo(32600 + zone, "Transverse_Mercator", {{"zone", zone}, {"is_north", 1}}, double_parameters, wgs84);
    for (int zone = 1; zone <= 60; ++zone)
        ProjectionsByEPSG[32700 + zone] =
            QelProjectionInfo(32700 + zone, "Transverse_Mercator", {{"zone", zone}, {"is_north", 0}}, double_parameters, wgs84);
}
