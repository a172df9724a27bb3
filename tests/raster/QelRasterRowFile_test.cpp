// QelRasterRowFile: a raster written a row at a time holds the bytes that the
// whole-grid writer writes for the same cells, in every layout, and replaces
// the old raster only once every row has come.
#include "raster/QelRaster.hpp"
#include "raster/QelRasterFormat.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <string>
#include <vector>

using qeltest::ScratchDir;

namespace
{
// Cells that test the formats: nodata, signed zeros, tiny and huge values,
// values with many digits, and plain elevations.
float awkward_cell(int row, int col)
{
  const float specials[] = {-9999.0f, -0.0f, 0.0f, 1e-30f, 3.4028235e38f, -1.17549435e-38f, 0.1f, 123456.789f};
  if ((row * 7 + col * 3) % 5 == 0)
    return specials[(row + col) % 8];
  return 250.0f + 0.37f * row - 1.3f * col + std::sin(0.1f * row * col);
}

QelRaster awkward_raster(int nrows, int ncols, bool georeferenced)
{
  TNT::Array2D<float> grid(nrows, ncols);
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
      grid[row][col] = awkward_cell(row, col);
  std::map<std::string, std::string> georeferencing;
  if (georeferenced)
  {
    georeferencing["ENVI_map_info"] = "{UTM, 1, 1, 500000, 4100000, 30, 30, 13, North, WGS-84}";
    georeferencing["ENVI_coordinate_system"] = "{PROJCS[\"WGS_1984_UTM_Zone_13N\"]}";
  }
  return QelRaster(nrows, ncols, 500000.0f, 4100000.0f - 30.0f * nrows, 30.0f, -9999.0f, grid, georeferencing);
}

// The bytes of the files written under `base`: the data file, and the header
// where the layout has one.
std::string files_of(const std::string& base, const std::string& extension)
{
  std::string bytes = qeltest::read_file(base + "." + extension);
  if (extension != "asc")
    bytes += "\n--header--\n" + qeltest::read_file(base + ".hdr");
  return bytes;
}

void write_by_rows(const QelRaster& raster, const std::string& base, const std::string& extension)
{
  QelRasterRowFile file = raster.raster_row_file(base, extension);
  const TNT::Array2D<float> grid = raster.get_RasterData_shared();
  for (int row = 0; row < raster.get_NRows(); ++row)
    file.write_row(grid[row]);
  file.commit();
}
}  // namespace

TEST(QelRasterRowFile, RowsGiveTheBytesOfTheWholeGridWriterInEveryLayout)
{
  ScratchDir dir;
  // A tiny grid, one row, one column, and one of several blocks of rows.
  const struct
  {
      int nrows, ncols;
  } sizes[] = {{3, 5}, {1, 7}, {6, 1}, {700, 1001}};
  for (const auto& size : sizes)
    for (const std::string extension : {"bil", "flt", "asc"})
      for (bool georeferenced : {false, true})
      {
        const QelRaster raster = awkward_raster(size.nrows, size.ncols, georeferenced);
        const std::string base = dir.file("r");
        const std::string at = extension + " " + std::to_string(size.nrows) + " x " + std::to_string(size.ncols);
        std::string whole, by_rows;
        qeltest::silently([&] {
          raster.write_raster(base, extension);
          whole = files_of(base, extension);
          write_by_rows(raster, base, extension);
          by_rows = files_of(base, extension);
        });
        EXPECT_GT(whole.size(), static_cast<std::size_t>(size.nrows) * size.ncols) << at;
        EXPECT_TRUE(whole == by_rows) << at;
      }
}

TEST(QelRasterRowFile, ItSaysTheFileNameAsTheWholeGridWriterDoes)
{
  ScratchDir dir;
  const QelRaster raster = awkward_raster(4, 3, false);
  const std::string said = qeltest::reported([&] { write_by_rows(raster, dir.file("w"), "bil"); });
  const std::string whole = qeltest::reported([&] { raster.write_raster(dir.file("w"), "bil"); });
  EXPECT_EQ(said, whole);
  EXPECT_NE(said.find("The filename is " + dir.file("w") + ".bil\n"), std::string::npos) << said;
}

TEST(QelRasterRowFile, TooFewOrTooManyRowsAreFatalAndLeaveTheOldRaster)
{
  ScratchDir dir;
  const QelRaster old_raster = awkward_raster(5, 4, true);
  const std::string base = dir.file("kept");
  qeltest::silently([&] { old_raster.write_raster(base, "bil"); });
  const std::string before = files_of(base, "bil");
  const QelRaster other = awkward_raster(5, 4, false);
  const TNT::Array2D<float> grid = other.get_RasterData_shared();
  EXPECT_QEL_FATAL(
      {
        QelRasterRowFile file = other.raster_row_file(base, "bil");
        for (int row = 0; row < 4; ++row)
          file.write_row(grid[row]);
        file.commit();
      },
      "unable to write " + base + ".bil");
  EXPECT_QEL_FATAL(
      {
        QelRasterRowFile file = other.raster_row_file(base, "bil");
        for (int row = 0; row < 6; ++row)
          file.write_row(grid[row % 5]);
      },
      "unable to write " + base + ".bil");
  EXPECT_EQ(files_of(base, "bil"), before);
  // No temporary is left beside the raster.
  const qeltest::CommandResult listing = qeltest::run_command("ls -a", dir.path());
  EXPECT_EQ(listing.standard_output, ".\n..\nkept.bil\nkept.hdr\n");
}

TEST(QelRasterRowFile, AnUnknownExtensionIsRefused)
{
  ScratchDir dir;
  const QelRaster raster = awkward_raster(2, 2, false);
  EXPECT_QEL_FATAL(raster.raster_row_file(dir.file("x"), "tif"), "You entered: tif");
}
