// Checks of the start-up path on the names and grids a run is given: a write
// fname that is no name, a DEM too narrow for any neighbourhood, a grid outside
// its UTM zone's domain.
#include "app/QelProgramStartup.hpp"
#include "raster/QelRasterFormat.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestStartup.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using qeltest::ScratchDir;

namespace
{
QelProgramIdentity identity()
{
  QelProgramIdentity identity;
  identity.Name = "qelmo-startup-checks";
  identity.Version = "0.9";
  identity.Citation = "https://qelmoterrain.example.org/releases/test";
  identity.BannerLines = {qel_rule()};
  return identity;
}

// The keys the start-up reads.
QelParameterTable table()
{
  // A float default is given as a number and again as text, so a change to one needs the same
  // change to the other.
  QelParameterTable table;
  table.add(QelFloatKey("minimum_elevation", 0.0f, "0.0", "Low cut.", ""));
  table.add(QelFloatKey("maximum_elevation", 30000.0f, "30000", "High cut.", ""));
  table.add(QelFloatKey("min_slope_for_fill", 0.0001f, "0.0001", "Fill slope.", ""));
  table.add(QelBoolKey("raster_is_filled", false, "Filled already.", ""));
  table.add(QelBoolKey("remove_seas", false, "Mask seas.", ""));
  // The driver files written here set none of these keys, so the tests that look for the _Fill and
  // _hs rasters depend on these two defaults staying true.
  table.add(QelBoolKey("print_fill_raster", true, "Fill raster.", ""));
  table.add(QelBoolKey("write_hillshade", true, "Hillshade.", ""));
  return table;
}

// The whole start-up on `read_dir`/run.driver, in a child whose working
// directory is `read_dir`.
qeltest::CommandResult run_startup(const std::string& read_dir)
{
  // A child process keeps a fatal exit and the change of directory away from the test runner; the
  // tests see only the exit status and the captured output.
  return qeltest::run_in_child([&] {
    // Status 99 tells a failed set-up apart from the 0 and 1 the tests expect, and _exit leaves
    // without running the exit handlers inherited from the parent.
    if (chdir(read_dir.c_str()) != 0)
      _exit(99);
    // argv needs writable characters, so the arguments live in named strings that outlast the
    // start-up call.
    std::string program = "qelmo-startup-checks", path = read_dir + "/", file = "run.driver";
    char* argv[] = {program.data(), path.data(), file.data()};
    QelProgramStartup startup(identity(), table());
    qeltest::start_and_route(startup, 3, argv);
    std::cout << "SEQUENCE RETURNED" << std::endl;
  });
}

void write_driver(const ScratchDir& dir, const std::string& write_path, const std::string& write_fname)
{
  // The read fname is fixed, so a test has to put its grid in the scratch folder under the name
  // "dem" before the run.
  qeltest::write_file(dir.file("run.driver"), "read path: " + dir.path() + "/\nread fname: dem\nwrite path: " +
                                                  write_path + "/\nwrite fname: " + write_fname + "\n");
}
}  // namespace

TEST(QelStartupChecks, AWriteFnameIsANameNotAPath)
{
  // Each cause is matched as the text that directly follows the quoted name, so a row may give
  // only the opening words of its message.
  const struct
  {
      const char* name;
      std::string cause;
  } cases[] = {
      {"sub/run", "holds a \"/\"; a write fname is a name, not a path: give the folder as the write path and a name "
                  "without \"/\" or \"\\\" as the write fname."},
      {"sub\\run", "holds a \"\\\"; a write fname is a name, not a path"},
      {"/tmp/run", "holds a \"/\""},
      // A ".." keeps its own message.
      {"../run", "has a \"..\" component"},
      {".", "names the write path itself, so every output would be a hidden file (such as \"._Fill.bil\"); a write "
            "fname is a name: give one, such as the DEM's name, or leave the line out to use the parameter file's "
            "name."},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    qeltest::write_utm_bil(dir.file("dem"), 3, 3, std::vector<float>(9, 5.0f));
    write_driver(dir, dir.path(), c.name);
    // The listing is taken once the DEM and driver are in place, so any difference after the run
    // is something the refused run created or removed.
    const auto before = qeltest::directory_names(dir.path());
    const auto result = run_startup(dir.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\nFATAL ERROR: in the parameter file \"" + dir.path() +
                                                              "/run.driver\" the write fname \"" + c.name + "\" " +
                                                              c.cause))
        << result.standard_output;
    EXPECT_EQ(qeltest::directory_names(dir.path()), before);
  }
  // Dots inside a name are an ordinary part of it.
  ScratchDir dir;
  qeltest::write_utm_bil(dir.file("dem"), 3, 3, std::vector<float>(9, 5.0f));
  // The dot must not be taken for the start of an extension: the output name is the whole of
  // "run.v2" followed by the suffix.
  write_driver(dir, dir.path(), "run.v2");
  const auto result = run_startup(dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(qeltest::file_exists(dir.file("run.v2_Fill.bil")));
}

TEST(QelStartupChecks, AWriteFnameThroughALinkCannotLeaveTheWritePath)
{
  // "link" inside the write path leads to a folder outside it.
  ScratchDir dir, outside;
  qeltest::write_utm_bil(dir.file("dem"), 3, 3, std::vector<float>(9, 5.0f));
  // Without the link the name would be refused just the same and the outside folder would stay
  // empty, so a failed symlink has to stop the test.
  ASSERT_EQ(symlink(outside.path().c_str(), dir.file("link").c_str()), 0);
  write_driver(dir, dir.path(), "link/escaped");
  const auto result = run_startup(dir.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "the write fname \"link/escaped\" holds a \"/\""))
      << result.standard_output;
  // A file written through the link would land here, so the message alone is not enough proof.
  EXPECT_TRUE(qeltest::list_directory(outside.path()).empty());
}

TEST(QelStartupChecks, ADemTooNarrowForANeighbourhoodIsSaidOnce)
{
  // A cell has neighbours on every side only if the grid has at least 3 rows and 3 columns. In the
  // 8 x 2 grid every cell lies on an edge, however many rows there are; in the 3 x 3 grid the
  // centre alone qualifies.
  const struct
  {
      int rows, cols;
      const char* size;
      bool warned;
  } grids[] = {{1, 8, "1 row of 8 cells", true},
               {8, 2, "8 rows of 2 cells", true},
               {2, 2, "2 rows of 2 cells", true},
               {3, 3, "", false}};
  for (const auto& g : grids)
  {
    SCOPED_TRACE(std::to_string(g.rows) + " x " + std::to_string(g.cols));
    ScratchDir dir;
    std::vector<float> cells;
    // The values cycle from 100 to 104, so the surface is not flat and no input cell is itself
    // nodata.
    for (int i = 0; i < g.rows * g.cols; ++i)
      cells.push_back(100.0f + static_cast<float>(i % 5));
    qeltest::write_utm_bil(dir.file("dem"), g.rows, g.cols, cells);
    write_driver(dir, dir.path(), "out");
    const auto result = run_startup(dir.path());
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::string warning = "Warning: the DEM " + dir.path() + "/dem.bil has " + g.size +
                                ": a hillshade, slope or curvature of a cell needs the cells around it on every "
                                "side, so every cell of the hillshade, slope and curvature rasters of this DEM will "
                                "be nodata.\n";
    const std::size_t at = result.standard_output.find(warning);
    EXPECT_EQ(at != std::string::npos, g.warned) << result.standard_output;
    if (at != std::string::npos)
    {
      // The second search uses only the opening words and starts one character past the first
      // match, so a repeat with different wording is caught too.
      EXPECT_EQ(result.standard_output.find("Warning: the DEM", at + 1), std::string::npos) << "warned twice";
    }
    // What the warning says: every cell of the hillshade is nodata, and a
    // grid of 3 x 3 has one that is not.
    const std::vector<float> shade = qeltest::bil_cells(dir.file("out_hs"));
    // The size must be settled first: all_of returns true for an empty range, so a hillshade with
    // no cells would pass as all nodata.
    ASSERT_EQ(shade.size(), cells.size());
    const bool all_nodata = std::all_of(shade.begin(), shade.end(), [](float v) { return v == -9999.0f; });
    EXPECT_EQ(all_nodata, g.warned);
  }
}

namespace
{
// A 4 x 3 grid of 10 m cells whose upper-left corner the map info puts at
// (`west`, `north`) in UTM zone 16 N.
void write_placed_dem(const ScratchDir& dir, const std::string& west, const std::string& north)
{
  // Twelve floats match the 3 samples by 4 lines in the header below; a change of shape has to be
  // made in both.
  qeltest::write_file(dir.file("dem.bil"), qeltest::raw_bytes(std::vector<float>(12, 50.0f)));
  // The map info ties the corner of the first cell to the given point, so centres lie half a cell
  // inside: west 500000 gives a first centre at 500005, and north 4000040 gives 4000035.
  qeltest::write_file(dir.file("dem.hdr"), "ENVI\nsamples = 3\nlines = 4\nbands = 1\nheader offset = 0\ndata type = "
                                           "4\ninterleave = bsq\nbyte order = 0\nmap info = {UTM, 1, 1, " +
                                               west + ", " + north +
                                               ", 10, 10, 16, North, WGS-84, units=Meters}\ndata ignore value = "
                                               "-9999\n");
}
}  // namespace

// The pole lies 9997964.94 m north of the equator in every zone (0.9996
// times the quarter meridian of WGS 84, 10001965.729 m).
TEST(QelStartupChecks, AGridOutsideItsZonesDomainIsSaidOnceAndItsCellsHaveNoPosition)
{
  // The counts follow from the centres. In the first grid two rows of 3 cells lie past 9997965,
  // which makes 6, and the third row at 9997960 is still inside. In the second every easting is
  // beyond 1000000, so all 12 count and the wording drops "partly".
  const struct
  {
      const char* label;
      const char* west;
      const char* north;
      std::string warning;  // empty: none
  } grids[] = {
      // Cell centres at northings 9997980, 9997970, 9997960 and 9997950: the
      // first two rows lie past the pole.
      {"past the pole", "500000", "9997985",
       "lies partly outside the domain of UTM zone 16 N (northings within 9997965 m of the equator, eastings from "
       "0 to 1000000 m): its cell centres run from easting 500005 to 500025 and from northing 9997950 to 9997980, "
       "so 6 of its 12 cells have no latitude and longitude"},
      {"far off the meridian", "5000000", "4000040",
       "lies outside the domain of UTM zone 16 N (northings within 9997965 m of the equator, eastings from 0 to "
       "1000000 m): its cell centres run from easting 5000005 to 5000025 and from northing 4000005 to 4000035, so "
       "12 of its 12 cells have no latitude and longitude"},
      {"inside", "500000", "4000040", ""},
  };
  for (const auto& g : grids)
  {
    SCOPED_TRACE(g.label);
    ScratchDir dir;
    write_placed_dem(dir, g.west, g.north);
    write_driver(dir, dir.path(), "out");
    const auto result = run_startup(dir.path());
    // A misplaced grid is a warning, not an error, so the run must still finish with status 0.
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::string start = "Warning: the grid of " + dir.path() + "/dem.bil ";
    if (g.warning.empty())
    {
      EXPECT_FALSE(qeltest::contains(result.standard_output, "domain of UTM zone")) << result.standard_output;
      continue;
    }
    const std::string warning = start + g.warning +
                                ": the tables this run writes hold -9999 for them, and the GeoJSON files leave them "
                                "out. Check the map info of the DEM.\n";
    const std::size_t at = result.standard_output.find(warning);
    EXPECT_NE(at, std::string::npos) << result.standard_output;
    // The warning itself contains this phrase, so the search for a repeat starts after its end.
    EXPECT_EQ(result.standard_output.find("domain of UTM zone", at + warning.size()), std::string::npos);
  }

  // The cells past the pole have the nodata latitude and longitude, the
  // others their own.
  ScratchDir dir;
  // This is the first grid of the table again, now asking the conversion directly for its cells
  // instead of reading the program's output.
  write_placed_dem(dir, "500000", "9997985");
  const QelRaster dem = qeltest::silently([&] { return QelRaster(dir.file("dem"), "bil", QelRasterReading()); });
  const QelGridLatLong cells(dem.get_NRows(), dem.get_XMinimum(), dem.get_YMinimum(), dem.get_DataResolution(),
                             dem.get_NoDataValue(), dem.get_GeoReferencingStrings());
  for (int row = 0; row < 4; ++row)
  {
    // Zero is neither nodata nor near 90, so a call that left the latitude unset would fail in
    // both branches.
    double latitude = 0, longitude = 0;
    cells.cell(row, 1, latitude, longitude);
    if (row < 2)
    {
      EXPECT_EQ(latitude, -9999.0) << row;
      EXPECT_EQ(longitude, -9999.0) << row;
    }
    else
    {
      // The centres of rows 2 and 3 are about 5 and 15 m of northing short of the pole. A
      // hundredth of a degree of latitude is about 1.1 km, so both must exceed 89.99, and neither
      // may pass 90.
      EXPECT_GT(latitude, 89.99) << row;
      EXPECT_LE(latitude, 90.0) << row;
    }
  }
}
