// Reading projected coordinate reference systems from well-known text.
#include "geodesy/QelShapeTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>

using qeltest::ScratchDir;

namespace
{
using Parameters = std::map<std::string, double>;

// The Albers form of the OGC text, with blanks where a hand-edited file has them.
const char* kAlbersLine =
    "PROJCS[\"Test Albers\", GEOGCS[\"WGS 84\", DATUM[\"WGS_1984\", SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    " PRIMEM[\"Greenwich\",0]], PROJECTION[ \"Albers_Conic_Equal_Area\" ],"
    " PARAMETER[\"standard_parallel_1\", 29.5], PARAMETER[\"standard_parallel_2\", 45.5],"
    " PARAMETER[\"latitude_of_center\", 23], PARAMETER[\"longitude_of_center\", -96],"
    " UNIT[\"metre\",1], AUTHORITY[\"EPSG\",\"900913\"]]";
}  // namespace

TEST(QelOGCWKTCRSReader, CreateAloneHoldsThe120UTMZones)
{
    // The recorder must exist before the reader, because the constructor itself reports the
    // message checked at the end.
    QelRecordedReport quiet;
    const QelOGCWKTCRSReader reader;
    const auto& table = reader.get_ProjectionsByEPSG();
    ASSERT_EQ(table.size(), 120u);
    // The keys are in ascending order, so the first and last entries bound the table: northern
    // zones are 32601 to 32660, southern zones 32701 to 32760. Zone 30 is 32630 in the north and
    // 32730 in the south.
    EXPECT_EQ(table.begin()->first, 32601);
    EXPECT_EQ(table.rbegin()->first, 32760);
    for (int zone = 1; zone <= 60; ++zone)
    {
        for (int is_north : {1, 0})
        {
            const int code = (is_north ? 32600 : 32700) + zone;
            // A missing code ends the test here with its number, before at() would throw.
            ASSERT_EQ(table.count(code), 1u) << code;
            const QelProjectionInfo& info = table.at(code);
            EXPECT_EQ(info.get_EPSGCode(), code);
            EXPECT_EQ(info.get_ProjectionType(), "Transverse_Mercator");
            EXPECT_EQ(info.get_IntParameters(), (std::map<std::string, int>{{"zone", zone}, {"is_north", is_north}}));
            EXPECT_EQ(info.get_DoubleParameters(), (Parameters{{"k_0", 0.9996}}));
            EXPECT_EQ(info.get_Ellipsoid().get_EquatorialRadius(), 6378137.0);
        }
    }
    // One ellipsoid is built for all of them.
    EXPECT_EQ(quiet.text(), "Setting your ellipsoid\n");
}

TEST(QelOGCWKTCRSReader, ReadsGdalWrittenConicsAndSkipsTheRest)
{
    QelRecordedReport quiet;
    // Written by gdalsrsinfo -o wkt1: EPSG 5070 (Albers), 2154 (Lambert),
    // 32630 (UTM), 3395 (Mercator) and 4326 (geographic, no PROJCS).
    const QelOGCWKTCRSReader reader(qeltest::test_data_path("shape_crs_wkt.txt"));
    const auto& table = reader.get_ProjectionsByEPSG();
    // The 120 zones plus Albers and Lambert. The UTM line shares its key with a zone and adds no
    // entry, and the Mercator and geographic lines are not stored.
    EXPECT_EQ(table.size(), 122u);

    const QelProjectionInfo& albers = table.at(5070);
    EXPECT_EQ(albers.get_ProjectionType(), "Albers_Conic_Equal_Area");
    EXPECT_EQ(albers.get_DoubleParameters(), (Parameters{{"phi_0", 23}, {"lambda_0", -96}, {"phi_1", 29.5}, {"phi_2", 45.5}}));
    EXPECT_DOUBLE_EQ(albers.get_Ellipsoid().get_InverseFlattening(), 298.257222101);  // "GRS 1980" is GRS80
    EXPECT_TRUE(albers.get_IntParameters().empty());

    const QelProjectionInfo& lambert = table.at(2154);
    EXPECT_EQ(lambert.get_ProjectionType(), "Lambert_Conformal_Conic_2SP");
    EXPECT_EQ(lambert.get_DoubleParameters(), (Parameters{{"phi_0", 46.5}, {"lambda_0", 3}, {"phi_1", 49}, {"phi_2", 44}}));

    // The file's UTM entry is replaced by the populated one.
    const QelProjectionInfo& utm = table.at(32630);
    // These are the same values as in a table made without a file: a scale factor, a zone and a
    // hemisphere flag, with no parameters taken from the file's own text.
    EXPECT_EQ(utm.get_DoubleParameters(), (Parameters{{"k_0", 0.9996}}));
    EXPECT_EQ(utm.get_IntParameters(), (std::map<std::string, int>{{"zone", 30}, {"is_north", 1}}));

    EXPECT_EQ(table.count(3395), 0u);
    EXPECT_EQ(table.count(4326), 0u);
    const std::string text = quiet.text();
    // The whole warning must occur exactly once. The name in it is the one found in the line, so
    // this counts the Mercator line alone.
    EXPECT_EQ(quiet.count(QelReportChannel::Warning,
                          "The projection type Mercator_1SP is not currently supported.\n"
                          "Options are (this is case sensitive): \nLambert_Conformal_Conic_2SP\n"
                          "Albers_Conic_Equal_Area\nTransverse_Mercator\n"),
              1u);
    // Lines are echoed with a separator after them, and that includes the geographic line, which
    // ends up with no entry.
    EXPECT_NE(text.find("AUTHORITY[\"EPSG\",\"4326\"]]\n========\n"), std::string::npos);
    // The zones are filled in after the file has been read, which is why they replace an entry
    // with the same code.
    EXPECT_NE(text.find("I've got the file, now for UTM\n"), std::string::npos);
    // The end of the file gives one more, empty, line.
    EXPECT_NE(text.find("\n\n========\nI've got the file"), std::string::npos);

    // A stored projection drives a converter: Lambert-93's origin maps to (0, 0).
    const QelCoordinateConverter converter(lambert.get_Ellipsoid(), lambert);
    // The pair is latitude first, then longitude. The stored parameters hold no false easting or
    // northing, so the origin comes out at zero and not at an offset.
    const auto origin = converter.LCC_forward({46.5, 3.0});
    EXPECT_NEAR(origin.first, 0.0, 1e-6);
    EXPECT_NEAR(origin.second, 0.0, 1e-6);
}

TEST(QelOGCWKTCRSReader, ParsesLinesWithBlanksAndMissingClauses)
{
    QelRecordedReport quiet;
    QelOGCWKTCRSReader reader;
    // The blanks after commas and inside the PROJECTION brackets must not end up in names or
    // values. The parameter names are lower case here and mixed case in the next line, and both
    // have to be found.
    reader.parse_OGCWKT_line(kAlbersLine);
    const QelProjectionInfo& albers = reader.get_ProjectionsByEPSG().at(900913);
    EXPECT_EQ(albers.get_ProjectionType(), "Albers_Conic_Equal_Area");
    EXPECT_EQ(albers.get_DoubleParameters(), (Parameters{{"phi_0", 23}, {"lambda_0", -96}, {"phi_1", 29.5}, {"phi_2", 45.5}}));

    // Only the first standard parallel: phi_2 stays 0 with a message.
    const std::string one_parallel = "PROJCS[\"x\",PROJECTION[\"LCC\"],PARAMETER[\"Standard_Parallel_1\",33],"
                                     "PARAMETER[\"Central_Meridian\",-100],AUTHORITY[\"EPSG\",\"7777\"]]";
    // The length is noted so that the checks on messages see only what the next line produces, not
    // the output for the Albers line.
    const std::size_t before = quiet.text().size();
    reader.parse_OGCWKT_line(one_parallel);
    const QelProjectionInfo& lambert = reader.get_ProjectionsByEPSG().at(7777);
    EXPECT_EQ(lambert.get_ProjectionType(), "Lambert_Conformal_Conic_2SP");
    // The latitude is missing too and also becomes 0. The type LCC is stored under the full
    // two-parallel name.
    EXPECT_EQ(lambert.get_DoubleParameters(), (Parameters{{"phi_0", 0}, {"lambda_0", -100}, {"phi_1", 33}, {"phi_2", 0}}));
    const std::string messages = quiet.text().substr(before);
    EXPECT_NE(messages.find("Warning, I did not find an ellipsoid or spheroid code so I am assuming WGS84\n"),
              std::string::npos);
    EXPECT_TRUE(quiet.has(QelReportChannel::Warning, "Standard parallel 2 not found! Defaulting to 0."));
    // One long search string fixes the order as well as the wording: the missing parallel is
    // reported before the four values are listed.
    EXPECT_NE(messages.find("This is a conic projection. Let me get the parameters.\n"
                            "Standard parallel 2 not found! Defaulting to 0.\n"
                            "Central latitude / phi_0 is: 0\nCentral longitude / lambda_0 is: -100\n"
                            "Standard parallel 1 / phi_1 is: 33\nStandard parallel 2 / phi_2 is: 0\n"),
              std::string::npos);

    // Neither PROJECTION nor a bracket after it: reported as an unsupported
    // type with an empty name, nothing stored, no crash.
    const std::size_t entries = reader.get_ProjectionsByEPSG().size();
    // The first line has no PROJECTION clause and the second stops right after the keyword, so the
    // search for a name has to cope with finding nothing to read.
    reader.parse_OGCWKT_line("PROJCS[\"broken\",AUTHORITY[\"EPSG\",\"8888\"]]");
    reader.parse_OGCWKT_line("PROJCS[\"broken\",PROJECTION");
    EXPECT_EQ(reader.get_ProjectionsByEPSG().size(), entries);
    EXPECT_NE(quiet.text().find("The projection type  is not currently supported.\n"), std::string::npos);
}

TEST(QelOGCWKTCRSReader, NameCodeAndKeywordSearches)
{
    QelRecordedReport quiet;
    const QelOGCWKTCRSReader reader;
    struct ProjectionCase
    {
        const char* line;
        const char* type;
    };
    // Known names are matched without regard to case and turned into one of the three supported
    // spellings. Plain Albers is not among the known names, so it comes back as written.
    const ProjectionCase projections[] = {
        {"PROJCS[\"a\",PROJECTION[\"UTM\"]]", "Transverse_Mercator"},
        {"PROJCS[\"a\", PROJECTION [ \"utm\" ] ]", "Transverse_Mercator"},
        {"PROJCS[\"a\",PROJECTION[\"Lambert_Conformal_Conic\"]]", "Lambert_Conformal_Conic_2SP"},
        {"PROJCS[\"a\",PROJECTION[\"ALBERS_CONIC_EQUAL_AREA\"]]", "Albers_Conic_Equal_Area"},
        {"PROJCS[\"a\",PROJECTION[\"Albers\"]]", "Albers"},
        // An authority inside the clause does not become part of the name.
        {"PROJCS[\"a\",PROJECTION[\"Lambert_Conformal_Conic_2SP\",AUTHORITY[\"EPSG\",\"9802\"]]]",
         "Lambert_Conformal_Conic_2SP"},
    };
    for (const ProjectionCase& c : projections)
        EXPECT_EQ(reader.parse_projection(c.line), c.type) << c.line;

    struct EllipsoidCase
    {
        const char* line;
        const char* name;
    };
    // Underscores, blanks and letter case are evened out: WGS_1984 becomes WGS84 and GRS 1980
    // becomes GRS80. Either keyword is accepted, and a line with neither falls back to WGS84.
    const EllipsoidCase ellipsoids[] = {
        {"SPHEROID[\"WGS_1984\",6378137,298.257223563]", "WGS84"},
        {"SPHEROID[\"GRS 1980\",6378137,298.257222101]", "GRS80"},
        {"ELLIPSOID[\"Clarke 1866\",6378206.4,294.9786982]", "Clarke1866"},
        {"SPHEROID[\"wgs_72\",6378135,298.26]", "WGS72"},
        {"SPHEROID[\"Airy 1830\",6377563.396,299.3249646]", "Airy1830"},
        {"GEOGCS[\"none\"]", "WGS84"},
    };
    for (const EllipsoidCase& c : ellipsoids)
        EXPECT_EQ(reader.parse_ellipsoid(c.line), c.name) << c.line;

    struct CodeCase
    {
        const char* line;
        int code;
    };
    // The last authority wins, since in the text of a projected system the clauses nested inside
    // come before its own. 0 stands for no usable code: a missing clause, a word, a number too
    // large for a 32-bit int, or a clause that is cut off.
    const CodeCase codes[] = {
        {"PROJCS[\"a\",AUTHORITY[\"EPSG\",\"4269\"],AUTHORITY[\"EPSG\",\"5070\"]]", 5070},
        {"PROJCS[\"a\",UNIT[\"metre\",1]]", 0},
        {"PROJCS[\"a\",AUTHORITY[\"EPSG\",\"x\"]]", 0},
        {"PROJCS[\"a\",AUTHORITY[\"EPSG\",\"99999999999\"]]", 0},
        {"PROJCS[\"a\",AUTHORITY[\"EPSG\"", 0},
    };
    for (const CodeCase& c : codes)
        EXPECT_EQ(reader.parse_EPSG(c.line), c.code) << c.line;

    // The block after the first occurrence, brackets balanced.
    EXPECT_EQ(reader.parse_keyword("A[1],B[2,C[3],4],D[5]", "B"), "[2,C[3],4]");
    EXPECT_EQ(reader.parse_keyword("A[1],B[2,C[3]", "B"), "[2,C[3]");
    EXPECT_EQ(reader.parse_keyword("A[1]", "B"), "");

    // Values at the last occurrence of a key, read in the classic locale.
    EXPECT_EQ(reader.parse_conic_parameters("PARAMETER[\"Standard_Parallel_1\",1.25],"
                                            "PARAMETER[\"Standard_Parallel_1\",-2.5e1],"
                                            "PARAMETER[\"standard_parallel_2\",+7],"
                                            "PARAMETER[\"Latitude_Of_Origin\",abc],"
                                            "PARAMETER[\"Longitude_Of_Origin\",12.5]"),
              (Parameters{{"phi_0", 0}, {"lambda_0", 12.5}, {"phi_1", -25}, {"phi_2", 7}}));
}

TEST(QelOGCWKTCRSReader, PathAndMissingFile)
{
    ScratchDir dir;
    qeltest::write_file(dir.file("one.wkt"), std::string(kAlbersLine) + "\n");
    {
        QelRecordedReport quiet;
        const QelOGCWKTCRSReader reader(dir.path(), "one.wkt");
        // The 120 zones plus the one Albers line. Its code lies outside the UTM range, so it
        // replaces nothing.
        EXPECT_EQ(reader.get_ProjectionsByEPSG().size(), 121u);
        EXPECT_EQ(reader.get_ProjectionsByEPSG().count(900913), 1u);
    }

    const std::string missing = dir.file("absent.wkt");
    // The reader needs a name here: without one, the statement would declare a new variable called
    // missing and the file would not be opened.
    const auto result = qeltest::run_in_child([missing] { QelOGCWKTCRSReader reader(missing); });
    EXPECT_EQ(result.exit_status, 1);
    // The entire output is compared, so no message may be printed before the fatal error.
    EXPECT_EQ(result.standard_output,
              "\nFATAL ERROR: Trying to load OGC WKT CRS data but the file \n" + missing + "\ndoesn't exist!\n");
}
