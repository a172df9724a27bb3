// Node tables with coordinates, georeferencing lookups, bearings, flow
// snapshots and the node-vector dump.
#include "flow/QelFlowInfo.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::raster_from_rows;

namespace
{
// The nodata value of these test grids, kept as a float like the elevations. The integer -9999 in
// the expected values is also what a lookup without an answer gives for zone, latitude, longitude,
// northing and easting.
const float NDV = -9999;

// Ten rows falling south, three columns, cell size 10: node 0 sits at (0,0).
QelFlowInfo ten_rows(std::map<std::string, std::string> georeferencing = {}, float xmin = 0, float ymin = 0)
{
  // Row r holds 100 - r in its three columns, from 100 in the north to 91 in the south. No cell is
  // nodata, so nodes are numbered row by row: node = 3 * row + column, and node 29 is row 9,
  // column 2.
  std::vector<std::vector<float>> rows;
  for (int r = 0; r < 10; ++r)
    rows.push_back({100.0f - r, 100.0f - r, 100.0f - r});
  // With the default corner, the centre of a cell is x = 10 * column + 5 and y = 10 * (9 - row) +
  // 5. Node 0 therefore lies at (5, 95) and node 29 at (25, 5), the figures that recur in the
  // expected tables.
  QelRaster raster = raster_from_rows(rows, 10, NDV, xmin, ymin, georeferencing);
  return QelFlowInfo(raster);
}

// The lines of the file at `path`.
std::vector<std::string> lines_of(const std::string& path) { return qeltest::lines_of(qeltest::read_file(path)); }

// The map info gives the upper left corner, so it fits a grid from ten_rows with its lower left
// corner at (500000, 4500000): ten rows of 10 put the top edge at 4500100. Zone and hemisphere are
// the eighth and ninth entries.
const std::map<std::string, std::string> Zone13North = {
    {"ENVI_map_info", "{UTM, 1, 1, 500000, 4500100, 10, 10, 13, North, WGS-84}"}};
}  // namespace

// ===========================================================================
// Georeferencing
// ===========================================================================

TEST(QelFlowInfoGeoreferencing, ZoneAndHemisphereFromTheMapInfo)
{
  // One georeferencing map with the zone and hemisphere that must be read from it.
  struct Case
  {
    std::map<std::string, std::string> georeferencing;
    int zone;
    bool north;
  };
  // The last two cases have no zone to read: one map is empty, the other's list stops after its
  // fourth entry. Both must give -9999 and false instead of a partly read answer.
  const Case cases[] = {
      {Zone13North, 13, true},
      {{{"ENVI_map_info", "{UTM, 1, 1, 500000, 4500100, 10, 10, 13, South, WGS-84}"}}, 13, false},
      {{}, -9999, false},
      {{{"ENVI_map_info", "{UTM, 1, 1, 500000}"}}, -9999, false},
  };
  for (const Case& c : cases)
  {
    const QelFlowInfo flow = ten_rows(c.georeferencing);
    // The start values differ from what the cases without a zone expect (-9999 and false), so a
    // lookup that left its outputs untouched would fail there.
    int zone = 0;
    bool north = true;
    flow.get_UTM_information(zone, north);
    EXPECT_EQ(zone, c.zone);
    EXPECT_EQ(north, c.north);
  }
}

TEST(QelFlowInfoGeoreferencing, LatitudeAndLongitudeOfCellsAndBack)
{
  // The corner must match the map info: the coordinates come out as 500005 and 4500095 only when
  // the grid lies at (500000, 4500000).
  const QelFlowInfo flow = ten_rows(Zone13North, 500000, 4500000);
  const QelCoordinateConverterLLandUTM converter;
  double lat = 0, lon = 0;
  flow.get_lat_and_long_locations(0, 0, lat, lon, converter);
  // The centre of column 0 is 5 m east of easting 500000, the central meridian. At this latitude
  // that is about 0.00006 degrees, well within the tolerance of 0.001.
  EXPECT_NEAR(lon, -105, 0.001) << "column 0 lies on the central meridian of zone 13";
  EXPECT_NEAR(lat, 40.65, 0.01);
  double node_lat = 0, node_lon = 0;
  // Node 0 is cell (0,0), so the lookup by node must give the very same doubles as the lookup by
  // row and column; hence exact equality below.
  flow.get_lat_and_long_from_current_node(0, node_lat, node_lon, converter);
  EXPECT_EQ(node_lat, lat);
  EXPECT_EQ(node_lon, lon);
  // Back to the grid: northing first, easting second.
  double northing = 0, easting = 0;
  flow.get_x_and_y_from_latlong(lat, lon, northing, easting);
  // 4500000 + 95 and 500000 + 5: the round trip has to land on the cell centre again, to within a
  // centimetre.
  EXPECT_NEAR(northing, 4500095, 0.01);
  EXPECT_NEAR(easting, 500005, 0.01);

  // Without map info both directions of the conversion give -9999. The variables still hold the
  // results of the placed grid at this point, so the checks also show that the old values are
  // overwritten.
  const QelFlowInfo plain = ten_rows();
  plain.get_lat_and_long_locations(0, 0, lat, lon, converter);
  EXPECT_EQ(lat, -9999);
  EXPECT_EQ(lon, -9999);
  plain.get_x_and_y_from_latlong(40, -105, northing, easting);
  EXPECT_EQ(northing, -9999);
  EXPECT_EQ(easting, -9999);
}

// ===========================================================================
// Node tables
// ===========================================================================

TEST(QelFlowInfoTables, SourcesTableWithAndWithoutARasterColumn)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = ten_rows();
  // The first and last node of the grid, at opposite corners: rows and columns mixed up, or y
  // counted from the wrong edge, would show in the table.
  std::vector<int> nodes = {0, 29};
  flow.print_vector_of_nodeindices_to_csv_file_with_latlong(nodes, dir.file("sources.csv"));
  EXPECT_EQ(qeltest::read_file(dir.file("sources.csv")),
            "id,x,y,latitude,longitude\n0,5,95,-9999,-9999\n29,25,5,-9999,-9999\n");

  // The values differ by column only. Node 0 in column 0 must pick up 1.5 and node 29 in column 2
  // must pick up 3.
  QelRaster values = raster_from_rows(std::vector<std::vector<float>>(10, std::vector<float>{1.5f, 2, 3}));
  flow.print_vector_of_nodeindices_to_csv_file_with_latlong(nodes, dir.file("with_raster.csv"), values, "value");
  EXPECT_EQ(qeltest::read_file(dir.file("with_raster.csv")),
            "id,x,y,latitude,longitude,value\n0,5,95,-9999,-9999,1.5\n29,25,5,-9999,-9999,3\n");

  // With georeferencing the table carries nine significant digits.
  const QelFlowInfo placed = ten_rows(Zone13North, 500000, 4500000);
  // One node is enough here. Its seven-digit northing would not survive the six significant digits
  // a stream writes by default.
  std::vector<int> first = {0};
  placed.print_vector_of_nodeindices_to_csv_file_with_latlong(first, dir.file("placed.csv"));
  const std::vector<std::string> lines = lines_of(dir.file("placed.csv"));
  // A header and one row. This has to be fatal, because the next check reads lines[1].
  ASSERT_EQ(lines.size(), 2u);
  // The first 20 characters end right after "40.", so id, x and y are checked in full and the
  // latitude to its whole degrees; the decimals are left to the conversion test.
  EXPECT_EQ(lines[1].substr(0, 20), "0,500005,4500095,40.");
}

TEST(QelFlowInfoTables, NodeTablesForMappingTools)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = ten_rows();
  // The grid has nodes 0 to 29, so 999 and -1 are skipped and three rows remain. Node 4 stands at
  // position 3 of the list, which is why its unique_ID is 3 and not 2.
  std::vector<int> nodes = {0, 1, 999, 4, -1};
  // The directory name has a dot and the file name has none. Cutting the whole path at its last
  // dot would turn "run.1/unique" into "run" and put the table in the wrong place.
  ASSERT_EQ(mkdir(dir.file("run.1").c_str(), 0755), 0);
  {
    QelRecordedReport report;
    flow.print_vector_of_nodeindices_to_csv_file(nodes, dir.file("heads.csv"));
    // Only the file name loses its extension, never a dotted directory.
    flow.print_vector_of_nodeindices_to_csv_file_Unique(nodes, dir.file("run.1/unique"));
    const std::string names = "the Arc filename is: " + dir.file("heads_nodeindices_for_Arc.csv") + "\n" +
                              "the Arc filename is: " + dir.file("run.1/unique_nodeindices_for_Arc.csv") + "\n";
    // The notices equal the complete text in the next check as well, so the two nodes that do not
    // exist are skipped without a message.
    EXPECT_EQ(report.text(QelReportChannel::Notice), names);
    EXPECT_EQ(report.text(), names);
  }
  // x and y are nudged by a ten-thousandth of a cell, rounded to single
  // precision and written with 9 significant digits.
  EXPECT_EQ(qeltest::read_file(dir.file("heads_nodeindices_for_Arc.csv")),
            "x,y,node,row,col\n5.00099993,95.0009995,0,0,0\n15.0010004,95.0009995,1,0,1\n15.0010004,85.0009995,4,1,1\n");
  // A skipped entry still uses up its position.
  EXPECT_EQ(qeltest::read_file(dir.file("run.1/unique_nodeindices_for_Arc.csv")),
            "x,y,node,row,col,unique_ID\n5.00099993,95.0009995,0,0,0,0\n15.0010004,95.0009995,1,0,1,1\n"
            "15.0010004,85.0009995,4,1,1,3\n");
}

TEST(QelFlowInfoTables, NodeTablesUnderAPathAndPrefix)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = ten_rows();
  // The trailing slash is needed: path and prefix are joined as they are, and "_nodes.csv" is
  // added to the result.
  const std::string path = dir.path() + "/";

  // The nodes are given in descending order to show that the rows keep the order of the list and
  // are not sorted by node.
  flow.print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int>{29, 0}, path, "byNode");
  EXPECT_EQ(qeltest::read_file(path + "byNode_nodes.csv"),
            "nodeindex,row,column,latitude,longitude,x,y\n29,9,2,-9999,-9999,25,5\n0,0,0,-9999,-9999,5,95\n");

  {
    QelRecordedReport report;
    // The two lists are read in pairs. Row 1, column 2 is node 1 * 3 + 2 = 5 at (25, 85); row 10,
    // column 0 lies one row below the grid, whose last row is 9, and is left out with a warning.
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int>{1, 10}, std::vector<int>{2, 0}, path,
                                                              "byCell");
    // One message in all: the cell that could be written is not reported.
    ASSERT_EQ(report.messages().size(), 1u);
    EXPECT_EQ(report.warnings().size(), 1u);
    EXPECT_EQ(report.text(QelReportChannel::Warning), "WARNING: row 10 and column 0 lie outside the grid; skipped\n");
  }
  // The bad pair leaves no blank or placeholder row; the table holds the header and node 5.
  EXPECT_EQ(qeltest::read_file(path + "byCell_nodes.csv"),
            "nodeindex,row,column,latitude,longitude,x,y\n5,1,2,-9999,-9999,25,85\n");

  // The arguments are elevation, distance, area, but the columns are distance, area, elevation.
  // Three clearly different values make a swap visible. They are written with six significant
  // digits: 123.456789 becomes 123.457 and 14.1421356 becomes 14.1421.
  QelRaster elevation = raster_from_rows(std::vector<std::vector<float>>(10, std::vector<float>{123.456789f, 1, 1}));
  QelRaster distance = raster_from_rows(std::vector<std::vector<float>>(10, std::vector<float>{14.1421356f, 1, 1}));
  QelRaster area = raster_from_rows(std::vector<std::vector<float>>(10, std::vector<float>{2500, 1, 1}));
  flow.print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int>{0}, path, "profile", elevation, distance,
                                                            area);
  EXPECT_EQ(qeltest::read_file(path + "profile_nodes.csv"),
            "id,row,column,latitude,longitude,x,y, flow distance(m), drainage area (m^2), elevation(m)\n"
            "0,0,0,-9999,-9999,5,95,14.1421,2500,123.457\n");

  {
    // An empty node list is not fatal: both overloads warn and return, so the two calls can run in
    // this process, unlike the bad inputs of the next test.
    QelRecordedReport report;
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int>{}, path, "empty");
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int>{}, path, "emptyProfile", elevation,
                                                              distance, area);
    ASSERT_EQ(report.messages().size(), 2u);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "Cannot print since you have not calculated channel properties yet.\n"
              "Cannot print since you have not calculated channel properties yet.\n");
  }
  // Despite the warning the plain overload still leaves a table, with the header and no rows.
  EXPECT_EQ(qeltest::read_file(path + "empty_nodes.csv"), "nodeindex,row,column,latitude,longitude,x,y\n");
}

TEST(QelFlowInfoTables, BadInputsEndTheRunWithoutAFile)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = ten_rows();
  const std::string path = dir.path() + "/";
  // These calls end the process with status 1, so they run in a child whose exit status and output
  // are captured; the test program itself goes on.
  const qeltest::CommandResult unequal = qeltest::run_in_child([&] {
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int>{1, 2}, std::vector<int>{1}, path, "rc");
  });
  EXPECT_EQ(unequal.exit_status, 1);
  EXPECT_EQ(unequal.standard_output,
            "You are trying to print a csv from a row and column list but the two vectors are not the same size\n"
            "Fatal error, exiting. \n");
  // The lengths must be compared before the table is opened, or an empty file would be left under
  // this name.
  EXPECT_FALSE(qeltest::file_exists(path + "rc_nodes.csv"));

  const qeltest::CommandResult no_node = qeltest::run_in_child([&] {
    // Node 30 is one past the last node. The valid node 0 comes first on purpose: a writer that
    // checked each node just before its row would already have written part of the table.
    std::vector<int> nodes = {0, 30};
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(nodes, path + "sources.csv");
  });
  EXPECT_EQ(no_node.exit_status, 1);
  EXPECT_EQ(no_node.standard_output, "Fatal error, you are looking for a flowinfo node that doesn't exist\n");
  // The whole directory is listed, so a leftover under another name, such as a temporary file,
  // would be found too.
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty()) << "no partial table is left behind";
}

TEST(QelFlowInfoTables, BearingsAlongANodeList)
{
  qeltest::ScratchDir dir;
  // Thirteen rows, three columns: the list goes north-north-west, then
  // north-north-east; the azimuths 350.5 and 9.5 degrees average to 180.
  std::vector<std::vector<float>> rows(13, std::vector<float>(3, 1));
  // A flat surface will do, since the bearings depend on where the nodes lie and not on the flow
  // between them.
  QelRaster raster = raster_from_rows(rows);
  const QelFlowInfo flow(raster);
  // Six rows up and one column across is an angle of atan(1/6) = 9.46 degrees. The first leg goes
  // west of north, 360 - 9.46 = 350.54; the second goes east of north, 9.46. Half their sum is 180
  // degrees, or pi.
  const int upstream = flow.get_NodeIndex()[12][1], centre = flow.get_NodeIndex()[6][0],
            downstream = flow.get_NodeIndex()[0][1];
  std::vector<int> bearing_nodes;
  std::vector<float> bearings;
  // With spacing 1 a node needs one neighbour on each side in the list, so of three nodes the
  // middle one alone gets a bearing.
  flow.calculate_bearings_from_nodelist({upstream, centre, downstream}, 1, true, dir.file("bearings.csv"),
                                        bearing_nodes, bearings);
  EXPECT_EQ(bearing_nodes, std::vector<int>{centre});
  ASSERT_EQ(bearings.size(), 1u);
  EXPECT_NEAR(bearings[0], 3.14159265, 1e-5);
  const std::vector<std::string> lines = lines_of(dir.file("bearings.csv"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "latitude,longitude,bearing,bearing_degree");
  EXPECT_EQ(lines[1].substr(0, 12), "-9999,-9999,");
  // The degrees are the last field, so the text after the last comma is parsed. The radians were
  // checked above through the returned vector.
  EXPECT_NEAR(std::stod(lines[1].substr(lines[1].rfind(',') + 1)), 180, 1e-3);

  // Spacing 2 over five nodes gives one bearing (at the third), over four none.
  const std::vector<int> column = {flow.get_NodeIndex()[12][2], flow.get_NodeIndex()[11][2],
                                   flow.get_NodeIndex()[10][2], flow.get_NodeIndex()[9][2],
                                   flow.get_NodeIndex()[8][2]};
  // A bearing at position i needs i - 2 and i + 2 in the list; among five nodes that leaves i = 2.
  // The vectors still hold the result of the previous call, so this also shows that they are
  // replaced and not appended to.
  flow.calculate_bearings_from_nodelist(column, 2, false, "", bearing_nodes, bearings);
  EXPECT_EQ(bearing_nodes, std::vector<int>{column[2]});
  EXPECT_NEAR(bearings[0], 0, 1e-6) << "due north";
  // With four nodes no position has two neighbours on both sides. The vectors must come back empty
  // although they held a bearing before, and the file gets its header alone.
  flow.calculate_bearings_from_nodelist({column[0], column[1], column[2], column[3]}, 2, true,
                                        dir.file("none.csv"), bearing_nodes, bearings);
  EXPECT_TRUE(bearing_nodes.empty());
  EXPECT_TRUE(bearings.empty());
  EXPECT_EQ(qeltest::read_file(dir.file("none.csv")), "latitude,longitude,bearing,bearing_degree\n");
}

// ===========================================================================
// Flow snapshots
// ===========================================================================

namespace
{
// Two rows, three columns, five data cells draining to one base level.
QelFlowInfo small_network(std::vector<std::string> boundaries, float xmin = 0)
{
  // Nodes 0 to 4 are the data cells row by row. Node 0 drains south-east to 4 (1.5 over 14.14 is
  // steeper than 1 over 10 to the east), 1 east to 2, 3 east to 4 and 4 north-east to 2. Node 2,
  // the lowest, is the base level.
  QelRaster raster = raster_from_rows({{5, 4, 3}, {4, 3.5f, NDV}}, 10, NDV, xmin);
  return QelFlowInfo(boundaries, raster);
}

// Compares the header, the three grids and the node vectors, but neither boundary conditions nor
// georeferencing; a test that cares about those must check them itself.
void expect_same_network(const QelFlowInfo& a, const QelFlowInfo& b)
{
  qeltest::expect_same_header(a, b);
  EXPECT_EQ(a.get_NDataNodes(), b.get_NDataNodes());
  const TNT::Array2D<int> a_codes = a.get_FlowLengthCode(), b_codes = b.get_FlowLengthCode();
  const TNT::Array2D<int> a_directions = a.get_FlowDirection(), b_directions = b.get_FlowDirection();
  const TNT::Array2D<int> a_nodes = a.get_NodeIndex(), b_nodes = b.get_NodeIndex();
  // The loops take their limits from `a`, so `b` must have at least as many rows and columns.
  for (int r = 0; r < a.get_NRows(); ++r)
    for (int c = 0; c < a.get_NCols(); ++c)
    {
      EXPECT_EQ(a_nodes[r][c], b_nodes[r][c]);
      EXPECT_EQ(a_directions[r][c], b_directions[r][c]);
      EXPECT_EQ(a_codes[r][c], b_codes[r][c]);
    }
  EXPECT_EQ(a.get_NodeRow(), b.get_NodeRow());
  EXPECT_EQ(a.get_NodeCol(), b.get_NodeCol());
  EXPECT_EQ(a.get_BaseLevelNodes(), b.get_BaseLevelNodes());
  EXPECT_EQ(a.get_DonorCounts(), b.get_DonorCounts());
  EXPECT_EQ(a.get_Receivers(), b.get_Receivers());
  EXPECT_EQ(a.get_DonorDelta(), b.get_DonorDelta());
  EXPECT_EQ(a.get_DonorStack(), b.get_DonorStack());
  EXPECT_EQ(a.get_SVector(), b.get_SVector());
  EXPECT_EQ(a.get_BaseLevelBasin(), b.get_BaseLevelBasin());
  EXPECT_EQ(a.get_SVectorIndex(), b.get_SVectorIndex());
  EXPECT_EQ(a.get_NContributingNodes(), b.get_NContributingNodes());
}

// The little-endian integer at position i of a snapshot data file, and a
// copy of the file with that integer replaced.
int int_in(const std::string& data, std::size_t i)
{
  // The position counts integers, not bytes, and is not checked against the size. Reading through
  // unsigned char keeps bytes from 0x80 up positive; as signed values they would spoil the
  // combined number.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(data.data()) + 4 * i;
  // The top byte is made unsigned before the shift, as it may reach the sign bit: -9999 is stored
  // as F1 D8 FF FF.
  return static_cast<int>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned>(b[3]) << 24));
}

// Works on its own copy and keeps the length, so a changed file still passes the size check and
// reaches the checks of its content.
std::string with_int(std::string data, std::size_t i, int value)
{
  // As an unsigned number a negative value such as -9999 gives the four bytes of its two's
  // complement form by plain shifts.
  const auto raw = static_cast<unsigned>(value);
  for (std::size_t k = 0; k < 4; ++k)
    data[4 * i + k] = static_cast<char>((raw >> (8 * k)) & 0xffu);
  return data;
}

// The sizes reported when a network of five nodes with one base level is pickled. "delta" has one
// entry more than there are nodes, because the donors of a node run from its own entry up to the
// next one.
const std::string SizeReport5 =
    "sizes RC indices: 5 5\nBLNL size: 1\ndonors: 5 Reciev: 5\ndelta: 6 S: 5\ndonorstack: 5 BBasin: 5\n"
    "SVectorIndex 5 NContrib: 5\n";
}  // namespace

TEST(QelFlowInfoSnapshot, HeaderAndDataFileLayout)
{
  qeltest::ScratchDir dir;
  // Recording starts before the network is built, so messages from building and from pickling end
  // up in one text, in the order they were sent.
  QelRecordedReport report;
  // 500000.5 is exact in single precision but has seven significant digits; a header written with
  // six would lose the half.
  const QelFlowInfo flow = small_network({"n", "b", "P", "n"}, 500000.5f);
  flow.pickle(dir.file("net"));
  EXPECT_EQ(report.text(),
            "WARNING!!! South boundary is periodic! Changing North boundary to periodic\n" + SizeReport5);
  EXPECT_EQ(report.text(QelReportChannel::Warning),
            "WARNING!!! South boundary is periodic! Changing North boundary to periodic\n");
  EXPECT_EQ(report.text(QelReportChannel::Notice), SizeReport5);
  // The boundary line holds the conditions in force, not those passed in: the first entry went in
  // as "n" and is written as "P", to match the periodic south side.
  EXPECT_EQ(qeltest::read_file(dir.file("net.FIpickle.hdr")),
            "ncols             3\nnrows             2\nxllcorner         500000.5\nyllcorner         0\n"
            "cellsize          10\nNODATA_value      -9999\nNDataNodes        5\nNBaseLevelNodes    1\n"
            "NContributingNodes 5\nBoundaryConditions  P b P n\n");
  ASSERT_EQ(flow.get_BaseLevelNodes().size(), 1u);
  // 4 x (3 x 6 + 9 x 5 + 1 + 1 + 5) bytes, little-endian.
  const std::string data = qeltest::read_file(dir.file("net.FIpickle"));
  ASSERT_EQ(data.size(), 280u);
  // Takes the position in integers, as the layout is counted: 280 bytes are 70 integers, with the
  // last at position 69.
  auto int_at = [&](std::size_t i) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(data.data()) + 4 * i;
    return static_cast<int>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned>(b[3]) << 24));
  };
  // Each grid takes six integers, row by row, so position 5 is row 1, column 2, the cell without
  // data.
  EXPECT_EQ(int_at(0), 0);
  EXPECT_EQ(int_at(5), -9999) << "the nodata cell of the node grid";
  // The node rows start after the three grids, at 18, and the node columns at 23. The base levels
  // follow at 28, which is 18 + 10.
  EXPECT_EQ(int_at(18 + 2), flow.row_of_node(2));
  EXPECT_EQ(int_at(18 + 10), flow.get_BaseLevelNodes()[0]);
  // The contributing nodes are the last block, so the entry of node 4 is the last integer of the
  // file.
  EXPECT_EQ(int_at(69), flow.get_NContributingNodes()[4]);
}

TEST(QelFlowInfoSnapshot, RoundTripRestoresTheNetwork)
{
  qeltest::ScratchDir dir;
  QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  float min_slope = 0.0001f;
  QelRaster filled = dem.fill(min_slope);
  std::vector<std::string> boundaries = {"No Flux", "No Flux", "No Flux", ""};
  const QelFlowInfo flow(boundaries, filled);
  QelFlowInfo restored;
  {
    const QelRecordedReport quiet;
    flow.pickle(dir.file("jacksboro"));
    // Reads the snapshot back by the same name that pickle was given; both add the two file
    // endings themselves.
    restored.create(dir.file("jacksboro"));
  }
  expect_same_network(flow, restored);
  // Blanks inside a boundary string are written as "_", an empty one as "_",
  // so each side keeps its first character and its meaning.
  EXPECT_EQ(restored.get_BoundaryConditions(), (std::vector<std::string>{"No_Flux", "No_Flux", "No_Flux", "_"}));
  EXPECT_TRUE(restored.get_GeoReferencingStrings().empty()) << "georeferencing is not part of a snapshot";
  // The restored network answers queries like the original.
  EXPECT_EQ(restored.get_upslope_nodes(restored.get_BaseLevelNodes()[0]),
            flow.get_upslope_nodes(flow.get_BaseLevelNodes()[0]));
}

namespace
{
// The snapshot of `flow` as dir/net.FIpickle(.hdr), with the texts of its
// header and data read back.
void pickle_quietly(const QelFlowInfo& flow, const qeltest::ScratchDir& dir, std::string& header, std::string& data)
{
  {
    const QelRecordedReport quiet;
    flow.pickle(dir.file("net"));
  }
  header = qeltest::read_file(dir.file("net.FIpickle.hdr"));
  data = qeltest::read_file(dir.file("net.FIpickle"));
}
}  // namespace

TEST(QelFlowInfoSnapshot, UnusableSnapshotsEndTheRun)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = small_network({"n", "n", "n", "n"});
  std::string header, data;
  pickle_quietly(flow, dir, header, data);

  struct Case
  {
    // An empty header or data text stands for a file that is not written at all.
    const char* name;
    std::string header, data, message;
  };
  std::string bad_receiver = data;
  // The receivers follow the grids, node rows, node columns, one base level and the donor counts:
  // integer 34, byte 136. The stored 4 fits in the lowest byte, so changing that byte gives 50,
  // beyond the last node 4.
  bad_receiver[4 * (18 + 5 + 5 + 1 + 5)] = 50;  // the first receiver
  // The grids are blocks of six: node indices, directions, length codes.
  // Node 0 drains south-east (direction 3, length code 2).
  ASSERT_EQ(int_in(data, 6), 3);
  ASSERT_EQ(int_in(data, 12), 2);
  ASSERT_EQ(int_in(data, 12 + 5), -9999);
  const std::string prefix = dir.file("bad");
  const std::string disagreement = "\nFATAL ERROR: the data file \"" + prefix +
                                   ".FIpickle\" does not hold a valid flow network: the flow length codes disagree "
                                   "with the flow directions\n";
  // 276 and 284 bytes are one integer too few and one too many. Direction 2 is a step along the
  // row with length code 1, so it clashes with the stored diagonal code 2; with code 1 in the file
  // instead, direction 3 clashes in the same way.
  const Case cases[] = {
      {"short data file", header, data.substr(0, 276),
       "\nFATAL ERROR: the data file \"" + prefix + ".FIpickle\" holds 276 bytes, but its header \"" + prefix +
           ".FIpickle.hdr\" describes 280 bytes\n"},
      {"long data file", header, data + "1234",
       "\nFATAL ERROR: the data file \"" + prefix + ".FIpickle\" holds 284 bytes, but its header \"" + prefix +
           ".FIpickle.hdr\" describes 280 bytes\n"},
      {"header without boundaries", header.substr(0, header.find("BoundaryConditions")), data,
       "\nFATAL ERROR: the flow snapshot header \"" + prefix +
           ".FIpickle.hdr\" is malformed: fewer than four boundary conditions\n"},
      {"header with a word for a number", "ncols             three\n" + header.substr(header.find("nrows")), data,
       "\nFATAL ERROR: the flow snapshot header \"" + prefix + ".FIpickle.hdr\" is malformed: no number for ncols\n"},
      {"receiver out of range", header, bad_receiver,
       "\nFATAL ERROR: the data file \"" + prefix +
           ".FIpickle\" does not hold a valid flow network: a node index is out of range\n"},
      {"length code of a node changed", header, with_int(data, 12, 1), disagreement},
      {"length code of the nodata cell changed", header, with_int(data, 12 + 5, 0), disagreement},
      {"direction of a node changed", header, with_int(data, 6, 2), disagreement},
      // No length code agrees with a direction that is not one, not even nodata.
      {"direction of a node not a direction", header, with_int(with_int(data, 6, 42), 12, -9999), disagreement},
      {"missing data file", header, "",
       "\nFATAL ERROR: the data file \"" + prefix + ".FIpickle\" doesn't exist\n"},
      {"missing header", "", data, "\nFATAL ERROR: the header file \"" + prefix + ".FIpickle.hdr\" doesn't exist\n"},
  };
  for (const Case& c : cases)
  {
    // The files of the previous case must go first, or the cases with a missing file would find
    // the old one. In the first round there is nothing to remove, and the result is ignored.
    std::remove((prefix + ".FIpickle.hdr").c_str());
    std::remove((prefix + ".FIpickle").c_str());
    if (!c.header.empty())
      qeltest::write_file(prefix + ".FIpickle.hdr", c.header);
    if (!c.data.empty())
      qeltest::write_file(prefix + ".FIpickle", c.data);
    const qeltest::CommandResult result = qeltest::run_in_child([&] {
      QelFlowInfo restored;
      restored.unpickle(prefix);
    });
    EXPECT_EQ(result.exit_status, 1) << c.name;
    // The complete output is compared, so nothing may be printed before the error message either.
    EXPECT_EQ(result.standard_output, c.message) << c.name;
  }
}

// The blocks the network derives instead of storing must agree with the
// directions and the node rows and columns they are derived from.
TEST(QelFlowInfoSnapshot, SnapshotsWhoseDerivedBlocksDisagreeEndTheRun)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = small_network({"n", "n", "n", "n"});
  std::string header, data;
  pickle_quietly(flow, dir, header, data);

  // Blocks after the three grids of six cells: node rows, node columns, base
  // levels, donor counts, receivers, donor offsets, donor lists, stack, stack
  // base levels.
  const std::size_t n = 5, n_base_levels = flow.get_BaseLevelNodes().size();
  // With n = 5 and one base level the node columns start at 23, the receivers at 34, the donor
  // lists at 45 and the stack base levels at 55. The extra 1 in front of the donor lists is the
  // closing entry of the donor offsets.
  const std::size_t node_cols = 18 + n, receivers = node_cols + n + n_base_levels + n;
  const std::size_t donor_lists = receivers + n + n + 1, stack_base_levels = donor_lists + n + n;
  // The donors of a node stand in the donor lists from delta[node] up to, but not including,
  // delta[node + 1].
  const std::vector<int> delta = flow.get_DonorDelta();
  int listed_twice = -1;
  // Swapping donors takes a node with at least two. The loop keeps the last one it finds, which is
  // node 4 with donors 0 and 3.
  for (std::size_t node = 0; node < n; ++node)
    if (delta[node + 1] - delta[node] >= 2)
      listed_twice = static_cast<int>(node);
  ASSERT_GE(listed_twice, 0) << "a node with two donors";
  const std::size_t first_donor = donor_lists + static_cast<std::size_t>(delta[listed_twice]);
  // Both values are read from the untouched data, so the second step does not copy back what the
  // first has just written. The same donors remain in the list; their order alone is wrong.
  std::string swapped_donors = with_int(data, first_donor, int_in(data, first_donor + 1));
  swapped_donors = with_int(swapped_donors, first_donor + 1, int_in(data, first_donor));
  // Node 0 drains south-east into node 4; north-east keeps its length code.
  ASSERT_EQ(int_in(data, receivers), 4);
  // Some valid node other than the base level: node 2 gives 3. Being in range, it gets past the
  // range check and has to be caught by comparing it with the stack.
  const int other_node = (flow.get_BaseLevelNodes()[0] + 1) % 5;

  const std::string prefix = dir.file("bad");
  const std::string invalid = "\nFATAL ERROR: the data file \"" + prefix + ".FIpickle\" does not hold a valid flow network: ";
  struct Case
  {
    const char* name;
    std::string data, message;
  };
  // Each change passes the earlier checks and fails one later. Direction 1 from node 0 leaves the
  // grid at the top, yet it is diagonal like direction 3, so length code 2 still fits and the
  // receivers reveal it. In the last case nodes 0 and 1 trade columns.
  const Case cases[] = {
      {"receiver of another cell", with_int(data, receivers, 3), "the receivers disagree with the flow directions"},
      {"direction off the grid with the same length code", with_int(data, 6, 1),
       "the receivers disagree with the flow directions"},
      {"donor list out of order", swapped_donors, "the donor lists disagree with the flow directions"},
      {"stack base level changed", with_int(data, stack_base_levels + 1, other_node),
       "the base levels disagree with the node stack"},
      {"node grid holds a node at the nodata cell", with_int(data, 5, 4),
       "the node grid disagrees with the node rows and columns"},
      {"nodes out of row-major order", with_int(with_int(data, node_cols, 1), node_cols + 1, 0),
       "the node grid disagrees with the node rows and columns"},
  };
  for (const Case& c : cases)
  {
    // The header is the good one and the sizes are unchanged, so the message must come from the
    // content of the data. Both files are rewritten in each round, so none has to be removed
    // first.
    qeltest::write_file(prefix + ".FIpickle.hdr", header);
    qeltest::write_file(prefix + ".FIpickle", c.data);
    const qeltest::CommandResult result = qeltest::run_in_child([&] {
      QelFlowInfo restored;
      restored.unpickle(prefix);
    });
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_EQ(result.standard_output, invalid + c.message + "\n") << c.name;
  }
}

TEST(QelFlowInfoSnapshot, LengthCodesStayInTheFileWhateverTheNodataValue)
{
  // Nodata values that read as a direction (-1, 3) or a node index (0).
  for (int ndv : {-9999, -1, 0, 3})
  {
    const std::string name = "nodata " + std::to_string(ndv);
    qeltest::ScratchDir dir;
    const float fndv = static_cast<float>(ndv);
    // The heights are those of small_network plus 100, so the drainage is the same, while no data
    // cell holds one of the nodata values. Without the shift the cell of height 3 would turn into
    // nodata when ndv is 3.
    QelRaster raster = raster_from_rows({{105, 104, 103}, {104, 103.5f, fndv}}, 10, fndv);
    const QelFlowInfo flow(raster);
    QelFlowInfo restored;
    {
      const QelRecordedReport quiet;
      flow.pickle(dir.file("net"));
      restored.create(dir.file("net"));
    }

    // Block 3 of the file: south-east, east, base level, east, north-east, nodata.
    const std::string data = qeltest::read_file(dir.file("net.FIpickle"));
    ASSERT_EQ(data.size(), 280u) << name;
    // 1 for a step along a row or column, 2 for a diagonal one, 0 for the base level. The last
    // cell holds the nodata value itself, which changes with each round.
    const std::vector<int> expected = {2, 1, 0, 1, 2, ndv};
    std::vector<int> in_file;
    for (std::size_t i = 12; i < 18; ++i)
      in_file.push_back(int_in(data, i));
    EXPECT_EQ(in_file, expected) << name;
    expect_same_network(flow, restored);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(restored.get_FlowLengthCode()[r][c], expected[static_cast<std::size_t>(r * 3 + c)]) << name;

    // At the nodata cell the direction slot holds the nodata value; the code
    // a plain lookup of that value would give there is refused.
    const int looked_up = ndv == -1 ? 0 : (ndv >= 0 && ndv <= 7) ? 1 + ndv % 2 : 1;
    const std::string header = qeltest::read_file(dir.file("net.FIpickle.hdr"));
    const std::string prefix = dir.file("bad");
    qeltest::write_file(prefix + ".FIpickle.hdr", header);
    // Position 17 is the nodata cell in the block of length codes; the rest of the data and the
    // header stay as pickled.
    qeltest::write_file(prefix + ".FIpickle", with_int(data, 12 + 5, looked_up));
    const qeltest::CommandResult result = qeltest::run_in_child([&] {
      QelFlowInfo bad;
      bad.unpickle(prefix);
    });
    EXPECT_EQ(result.exit_status, 1) << name;
    EXPECT_EQ(result.standard_output, "\nFATAL ERROR: the data file \"" + prefix +
                                          ".FIpickle\" does not hold a valid flow network: the flow length codes "
                                          "disagree with the flow directions\n")
        << name;
  }
}

TEST(QelFlowInfoSnapshot, NodeVectorDump)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = small_network({"n", "n", "n", "n"});
  {
    QelRecordedReport report;
    // The name is passed without an ending; ".txt" is added, as the reported file name shows.
    flow.print_flow_info_vectors(dir.file("vectors"));
    EXPECT_EQ(report.text(), "The filename is " + dir.file("vectors.txt") + "\n");
    EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  }
  // Builds one line of the dump. Each value is followed by a blank, the last one too, so joining
  // with separators between the values would not match.
  auto line = [](const std::vector<int>& values) {
    std::string text;
    for (int v : values)
      text += std::to_string(v) + " ";
    return text + "\n";
  };
  // One line per vector, starting with the node numbers. The receivers come before the donor
  // counts here, the reverse of their order in a snapshot.
  EXPECT_EQ(qeltest::read_file(dir.file("vectors.txt")),
            line({0, 1, 2, 3, 4}) + line(flow.get_Receivers()) + line(flow.get_DonorCounts()) +
                line(flow.get_DonorDelta()) + line(flow.get_DonorStack()) + line(flow.get_SVector()) +
                line(flow.get_SVectorIndex()) + line(flow.get_NContributingNodes()));
}

// ===========================================================================
// The drainage-area raster written a row at a time
// ===========================================================================

TEST(QelFlowInfoRasters, DrainageAreaRowsWriteTheFilesOfTheWholeGrid)
{
  // The example DEM (nodata around it) filled, and a grid whose rows hold
  // nodata in runs and alone: the row writer's files and lines equal those
  // of the whole drainage-area grid, in each layout.
  qeltest::ScratchDir grid_dir, rows_dir;
  QelRaster example(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  float min_slope = 0.0001f;
  QelRaster filled = example.fill(min_slope);
  std::vector<std::vector<float>> rows;
  for (int r = 0; r < 12; ++r)
  {
    rows.emplace_back();
    // The first condition scatters nodata cells along diagonals, as at (0,0), (0,5) and (1,4). The
    // second makes row 6 nodata from column 3 to its end, a run of six. The data cells vary with
    // the row and with column modulo 3.
    for (int c = 0; c < 9; ++c)
      rows.back().push_back((r + c) % 5 == 0 || (r == 6 && c > 2) ? NDV : 50.0f - static_cast<float>(r + c % 3));
  }
  QelRaster holes = raster_from_rows(rows, 30, NDV);
  int case_number = 0;
  // Two surfaces in three layouts make six cases; the counter gives each its own file name, so no
  // case can read the files of another.
  for (QelRaster* surface : {&filled, &holes})
    for (const char* extension : {"bil", "flt", "asc"})
    {
      const QelFlowInfo flow(*surface);
      // The same name in two directories, as the headers name their files.
      const std::string name = "area" + std::to_string(case_number);
      const std::string whole = grid_dir.file(name), by_rows = rows_dir.file(name);
      ++case_number;
      // Both writers run in a child so that their console output can be captured and compared,
      // besides the files.
      const qeltest::CommandResult grid_run =
          qeltest::run_in_child([&] { flow.write_DrainageArea_to_QelRaster().write_raster(whole, extension); });
      const qeltest::CommandResult rows_run =
          qeltest::run_in_child([&] { flow.write_drainage_area_raster(by_rows, extension); });
      // Fatal on purpose: after a failed run, comparing its files would only add confusing
      // messages.
      ASSERT_EQ(grid_run.exit_status, 0) << grid_run.standard_output;
      ASSERT_EQ(rows_run.exit_status, 0) << rows_run.standard_output;
      EXPECT_EQ(qeltest::read_file(by_rows + "." + extension), qeltest::read_file(whole + "." + extension))
          << extension;
      // The asc layout carries its header lines at the top of the file itself, so they were
      // compared above; the binary layouts have a separate .hdr file.
      if (std::string(extension) != "asc")
      {
        EXPECT_EQ(qeltest::read_file(by_rows + ".hdr"), qeltest::read_file(whole + ".hdr")) << extension;
      }
      std::string expected_console = grid_run.standard_output;
      // The console lines may name the output files, and the two runs wrote to different
      // directories. The search starts from the front each time, so the loop ends only if the new
      // path does not contain the old one.
      for (std::size_t at = expected_console.find(grid_dir.path()); at != std::string::npos;
           at = expected_console.find(grid_dir.path()))
        expected_console.replace(at, grid_dir.path().size(), rows_dir.path());
      EXPECT_EQ(rows_run.standard_output, expected_console) << extension;
    }
}
