// Checks of the start-up path on the names and grids a run is given: a write
// fname that is no name, and a DEM too narrow for any neighbourhood.
#include "app/QelProgramStartup.hpp"
#include "TestRasters.hpp"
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
  QelParameterTable table;
  table.add_float("minimum_elevation", 0.0f, "0.0", "Low cut.", "");
  table.add_float("maximum_elevation", 30000.0f, "30000", "High cut.", "");
  table.add_float("min_slope_for_fill", 0.0001f, "0.0001", "Fill slope.", "");
  table.add_bool("raster_is_filled", false, "Filled already.", "");
  table.add_bool("remove_seas", false, "Mask seas.", "");
  table.add_bool("print_fill_raster", true, "Fill raster.", "");
  table.add_bool("write_hillshade", true, "Hillshade.", "");
  return table;
}

// The whole start-up on `read_dir`/run.driver, in a child whose working
// directory is `read_dir`.
qeltest::CommandResult run_startup(const std::string& read_dir)
{
  return qeltest::run_in_child([&] {
    if (chdir(read_dir.c_str()) != 0)
      _exit(99);
    std::string program = "qelmo-startup-checks", path = read_dir + "/", file = "run.driver";
    char* argv[] = {program.data(), path.data(), file.data()};
    QelProgramStartup startup(identity(), table());
    startup.run(3, argv);
    std::cout << "SEQUENCE RETURNED" << std::endl;
  });
}

void write_driver(const ScratchDir& dir, const std::string& write_path, const std::string& write_fname)
{
  qeltest::write_file(dir.file("run.driver"), "read path: " + dir.path() + "/\nread fname: dem\nwrite path: " +
                                                  write_path + "/\nwrite fname: " + write_fname + "\n");
}
}  // namespace

TEST(QelStartupChecks, AWriteFnameIsANameNotAPath)
{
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
  ASSERT_EQ(symlink(outside.path().c_str(), dir.file("link").c_str()), 0);
  write_driver(dir, dir.path(), "link/escaped");
  const auto result = run_startup(dir.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "the write fname \"link/escaped\" holds a \"/\""))
      << result.standard_output;
  EXPECT_TRUE(qeltest::list_directory(outside.path()).empty());
}

TEST(QelStartupChecks, ADemTooNarrowForANeighbourhoodIsSaidOnce)
{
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
      EXPECT_EQ(result.standard_output.find("Warning: the DEM", at + 1), std::string::npos) << "warned twice";
    }
    // What the warning says: every cell of the hillshade is nodata, and a
    // grid of 3 x 3 has one that is not.
    const std::vector<float> shade = qeltest::bil_cells(dir.file("out_hs"));
    ASSERT_EQ(shade.size(), cells.size());
    const bool all_nodata = std::all_of(shade.begin(), shade.end(), [](float v) { return v == -9999.0f; });
    EXPECT_EQ(all_nodata, g.warned);
  }
}
