// Shapefile rasterisation: points and sampled polylines of the committed
// ogr2ogr fixtures burnt into integer rasters on small grids chosen so that
// every marked cell can be worked out by hand.
//
// Fixture contents (see QelShapeToolsVector_test):
//   shape_points.shp       (512345.25, 4181000.5), (512400.75, 4180950.125), (-1.5, 2.25)
//   shape_points_null.shp  (1.5, 2.5), a null record, (3.5, 4.5)
//   shape_lines.shp        seven lines: [(0,0) (10,0) (10,20)], [(100,200) (110,210) (120,205)],
//                          [(300,400) (305.5,410.25)], [(1,1) (2,2)], [(3,3) (4,4) (5,5) (6,6)],
//                          [(7,7) (8,8)], [(-5,-5) (-6,-7)]
//   shape_lines_null.shp   [(0,0) (1,1)], an empty line, [(2,2) (3,3)]
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
using GeoMap = std::map<std::string, std::string>;
using Cell = std::pair<int, int>;  // (row, column)
const int NDV = -9999;

const GeoMap kGeoReferencing = {
    {"ENVI_map_info", "{UTM, 1, 1, 0, 0, 1, 1, 33, North,WGS-84}"},
    {"ENVI_coordinate_system", "PROJCS[\"WGS_1984_UTM_Zone_33N\"]"},
};

struct Grid
{
    int rows;
    int cols;
    float xmin;
    float ymin;
    float res;
};

// A raster whose values are a mix of data and nodata: the operations read
// only its grid, so the values must not show in the result.
QelRaster raster_on(const Grid& g)
{
    TNT::Array2D<float> data(g.rows, g.cols);
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c)
            data[r][c] = (r + c) % 2 == 0 ? static_cast<float>(NDV) : 1.0f;
    return QelRaster(g.rows, g.cols, g.xmin, g.ymin, g.res, NDV, data, kGeoReferencing);
}

struct Case
{
    std::string name;
    std::string fixture;
    Grid grid;
    std::vector<Cell> marked;
    // What the operation prints after the loader's "File opened successfully";
    // "%s" stands for the fixture's path.
    std::string warning;
};

std::string expected_output(const Case& c)
{
    std::string warning = c.warning;
    const std::string::size_type at = warning.find("%s");
    if (at != std::string::npos)
        warning.replace(at, 2, qeltest::test_data_path(c.fixture));
    return "File opened successfully\n" + warning;
}

// What a conversion said: the notice of the opened file, then at most one
// warning, which counts the cases its text gives ("Warning, 18 vertices ...").
void expect_report(const Case& c, const QelRecordedReport& report)
{
    EXPECT_EQ(report.text(), expected_output(c)) << c.name;
    EXPECT_EQ(report.text(QelReportChannel::Notice), "File opened successfully\n") << c.name;
    const std::vector<QelReportMessage> warnings = report.warnings();
    ASSERT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u) << c.name;
    if (warnings.empty())
        return;
    const std::string& text = warnings[0].Text;
    const std::string lead = "Warning, ";
    ASSERT_EQ(text.rfind(lead, 0), 0u) << text;
    EXPECT_EQ(warnings[0].Count, std::stoll(text.substr(lead.size()))) << c.name;
    EXPECT_TRUE(warnings[0].Keys.empty()) << c.name;
}

void expect_marks(const Case& c, const QelRaster& source, const QelIndexRaster& result)
{
    ASSERT_EQ(result.get_NRows(), c.grid.rows) << c.name;
    ASSERT_EQ(result.get_NCols(), c.grid.cols) << c.name;
    EXPECT_EQ(result.get_XMinimum(), source.get_XMinimum()) << c.name;
    EXPECT_EQ(result.get_YMinimum(), source.get_YMinimum()) << c.name;
    EXPECT_EQ(result.get_DataResolution(), source.get_DataResolution()) << c.name;
    EXPECT_EQ(result.get_NoDataValue(), NDV) << c.name;
    EXPECT_EQ(result.get_GeoReferencingStrings(), kGeoReferencing) << c.name;

    const std::set<Cell> marked(c.marked.begin(), c.marked.end());
    for (int r = 0; r < c.grid.rows; ++r)
        for (int col = 0; col < c.grid.cols; ++col)
            EXPECT_EQ(result.get_data_element(r, col), marked.count({r, col}) ? 1 : NDV)
                << c.name << ": cell (" << r << ", " << col << ")";
}

std::vector<Cell> anti_diagonal(int n)
{
    std::vector<Cell> cells;
    for (int k = 0; k < n; ++k)
        cells.push_back({n - 1 - k, k});
    return cells;
}

const double kTwoToMinus24 = 1.0 / 16777216.0;
}  // namespace

TEST(PointShapefileToRaster, MarksTheCellOfEveryPointOnTheGrid)
{
    const Case cases[] = {
        // North edge 4181020: (512345.25, 4181000.5) is 4.5 cells east and 1.95
        // cells south of the corner; (512400.75, 4180950.125) 10.1 east, 6.99 south.
        {"UTM points, one far off the grid",
         "shape_points.shp",
         {12, 12, 512300, 4180900, 10},
         {{1, 4}, {6, 10}},
         "Warning, 1 of the 3 points of %s lie outside the raster and were not marked\n"},
        // Cell centres: (1.5, 2.5) is the centre of (2, 1), (3.5, 4.5) of (0, 3).
        {"cell centres, null record skipped", "shape_points_null.shp", {5, 5, 0, 0, 1}, {{2, 1}, {0, 3}}, ""},
        // Cells are closed on their west and north edges: (1.5, 2.5) is the
        // north-west corner of the grid.
        {"west and north edges belong to the grid",
         "shape_points_null.shp",
         {2, 2, 1.5f, 0.5f, 1},
         {{0, 0}},
         "Warning, 1 of the 2 points of %s lie outside the raster and were not marked\n"},
        // ... and open on their east and south edges: (1.5, 2.5) lies on the
        // southern edge, (3.5, 4.5) on the eastern one.
        {"east and south edges lie outside",
         "shape_points_null.shp",
         {2, 3, 0.5f, 2.5f, 1},
         {},
         "Warning, 2 of the 2 points of %s lie outside the raster and were not marked\n"},
        // (-1.5, 2.25) is half a cell west of the western edge: outside, not in column 0.
        {"less than a cell west of the grid",
         "shape_points.shp",
         {3, 3, -1, 0, 1},
         {},
         "Warning, 3 of the 3 points of %s lie outside the raster and were not marked\n"},
        // (512345.25, 4181000.5) is 0.05 cells north of the northern edge: outside, not in row 0.
        {"less than a cell north of the grid",
         "shape_points.shp",
         {1, 2, 512340, 4180990, 10},
         {},
         "Warning, 3 of the 3 points of %s lie outside the raster and were not marked\n"},
    };
    for (const Case& c : cases)
    {
        const QelRaster source = raster_on(c.grid);
        QelRecordedReport report;
        const QelIndexRaster result = source.PointShapefileToRaster(qeltest::test_data_path(c.fixture));
        expect_report(c, report);
        expect_marks(c, source, result);
    }
}

TEST(PolylineShapefileToRaster, MarksTheCellsOfSamplesOneCellApart)
{
    const std::string outside_vertices =
        " vertices of the polylines of %s lie outside the raster; the parts of the lines outside it were not "
        "marked\n";
    const Case cases[] = {
        // Cell size 2.5 with cell centres on multiples of 2.5: (0,0) -> (10,0)
        // has 4 steps, samples at x = 0, 2.5, 5, 7.5, 10 in columns 0 to 4 of
        // row 0. (10,0) -> (10,20) leaves the grid after its first sample, and
        // the one sample of (1,1) -> (2,2), shorter than a cell, is (1,1), in
        // cell (0,0). Every other vertex is off the grid.
        {"a horizontal segment through five cell centres",
         "shape_lines.shp",
         {2, 7, -1.25f, -3.75f, 2.5f},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}},
         "Warning, 15" + outside_vertices},
        // Cell size 10 with cell centres on multiples of 10: the right angle
        // (0,0) (10,0) (10,20) is a whole number of cells long, so its last
        // vertex is a sample too. The short lines of the fixture mark only
        // their first vertices: (1,1), (3,3), (4,4) in (2,0); (5,5), a cell
        // corner, in (2,1); (7,7) in (1,1).
        {"a right angle ending on a whole cell",
         "shape_lines.shp",
         {3, 2, -5, -5, 10},
         {{2, 0}, {2, 1}, {1, 1}, {0, 1}},
         "Warning, 7" + outside_vertices},
        // (100,200) -> (110,210) is 2.83 cells long: samples at 0, 5 and 10
        // along it, (100,200), (103.54,203.54), (107.07,207.07). The end
        // vertex (110,210) is the first sample of (110,210) -> (120,205),
        // 2.24 cells long: (110,210), (114.47,207.76), (118.94,205.53). The
        // line's last vertex (120,205), in cell (1,4), is not a sample.
        {"diagonals sampled from their first vertex",
         "shape_lines.shp",
         {3, 5, 100, 197.5f, 5},
         {{2, 0}, {1, 0}, {1, 1}, {0, 2}, {0, 2}, {1, 3}},
         "Warning, 15" + outside_vertices},
        // Samples on cell boundaries: (0,0) lies on the western edge and goes
        // to column 0; (2,2) lies on the boundary of columns 1 and 2 and goes
        // east, to column 2. The other samples are (0.71,0.71) and
        // (2.71,2.71); the empty line marks nothing.
        {"samples on cell boundaries go east and south",
         "shape_lines_null.shp",
         {4, 4, 0, -1, 1},
         {{3, 0}, {2, 0}, {1, 2}, {0, 2}},
         ""},
        // Cell size 1/64: (10,0) -> (10,20) has 1280 steps, of which only the
        // samples at y = 10, 10 + 1/64, 10 + 2/64 and 10 + 3/64 lie on the
        // grid, one in each row of column 0 (x = 10 is its centre).
        {"a long segment crossing a small grid",
         "shape_lines.shp",
         {4, 3, 9.9921875f, 9.9921875f, 0.015625f},
         {{3, 0}, {2, 0}, {1, 0}, {0, 0}},
         "Warning, 18" + outside_vertices},
        // Cell size 2^-24: (1,1) -> (2,2) has 23726566 steps and crosses the
        // 8 x 8 grid with its south-west corner at (1.5, 1.5) on the
        // diagonal. The samples one cell apart, 0.71 cells apart along each
        // axis, mark each cell of the diagonal once and no cell beside it.
        {"a segment of more than 2^24 cells",
         "shape_lines.shp",
         {8, 8, 1.5f, 1.5f, static_cast<float>(kTwoToMinus24)},
         anti_diagonal(8),
         "Warning, 18" + outside_vertices},
        {"lines entirely off the grid",
         "shape_lines_null.shp",
         {2, 2, 50, 50, 1},
         {},
         "Warning, 4" + outside_vertices},
    };
    for (const Case& c : cases)
    {
        const QelRaster source = raster_on(c.grid);
        QelRecordedReport report;
        const QelIndexRaster result = source.PolylineShapefileToRaster(qeltest::test_data_path(c.fixture));
        expect_report(c, report);
        expect_marks(c, source, result);
    }
}

TEST(ShapefileToRasterErrors, AMissingShapefileIsFatal)
{
    const QelRaster source = raster_on({2, 2, 0, 0, 1});
    const std::string missing = qeltest::test_data_path("shape_absent.shp");
    const qeltest::CommandResult results[] = {
        qeltest::run_in_child([&] { source.PointShapefileToRaster(missing); }),
        qeltest::run_in_child([&] { source.PolylineShapefileToRaster(missing); }),
    };
    for (const qeltest::CommandResult& result : results)
    {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.standard_output, "Could not open specified file\n");
    }
}
