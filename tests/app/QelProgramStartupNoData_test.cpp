// The start-up path reads the DEM with the nodata value -9999 whatever its
// header's label, names a label other than -9999 in one line, and the
// rasters it writes carry -9999.
#include "app/QelProgramStartup.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestStartup.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using qeltest::ScratchDir;

namespace
{
QelProgramIdentity test_identity()
{
  QelProgramIdentity identity;
  identity.Name = "qelmo-nodata-test";
  identity.Version = "0.9";
  identity.Citation = "https://qelmoterrain.example.org/releases/test";
  return identity;
}

QelParameterTable test_table()
{
  QelParameterTable table;
  table.add(QelFloatKey("minimum_elevation", 0.0f, "0.0", "Low cut.", "Usually 0."));
  table.add(QelFloatKey("maximum_elevation", 30000.0f, "30000", "High cut.", "Big."));
  table.add(QelFloatKey("min_slope_for_fill", 0.0001f, "0.0001", "Fill slope.", "Leave it."));
  table.add(QelBoolKey("raster_is_filled", false, "Filled already.", "Rarely."));
  table.add(QelBoolKey("remove_seas", true, "Mask seas.", "Usually."));
  table.add(QelBoolKey("print_fill_raster", false, "Fill raster.", "_Fill"));
  return table;
}

const int kRows = 5, kCols = 4;
// A slope falling to the south-west with a pit of 0 m in it (row 2, col 1,
// kPit) and two cells, L, that hold the label, away from the pit: a cell
// beside nodata drains into it and is not filled.
const int kPit = 2 * kCols + 1;
std::vector<float> dem_cells(float label)
{
  const float L = label;
  return {13, 12, 13, L, 11, 10, 11, 12, 9, 0, 10, 11, 8, 9, 10, 11, 7, 8, 9, L};
}

// The DEM as dir/dem, labelled `label` in its header and its two label cells.
void write_labelled_dem(const ScratchDir& dir, const std::string& label, float label_cell)
{
  qeltest::write_utm_bil(dir.file("dem"), kRows, kCols, dem_cells(label_cell));
  std::string header = qeltest::read_file(dir.file("dem.hdr"));
  const std::string line = "data ignore value = -9999";
  const std::size_t at = header.find(line);
  ASSERT_NE(at, std::string::npos);
  header.replace(at, line.size(), "data ignore value = " + label);
  qeltest::write_file(dir.file("dem.hdr"), header);
  qeltest::write_file(dir.file("run.driver"), "read path: " + dir.path() + "/\nread fname: dem\nwrite path: " +
                                                  dir.path() + "/\nwrite fname: run\nremove_seas: false\n"
                                                  "print_fill_raster: true\n");
}

struct StartedRun
{
    int header_nodata = 0;
    int dem_nodata = 0;
    std::vector<float> dem;
    std::vector<float> fill;
    std::string console;
};

// The whole start-up path on dir/run.driver, in this process.
StartedRun start_on(const ScratchDir& dir)
{
  StartedRun run;
  run.console = qeltest::reported([&] {
    std::string program = "qelmo-nodata-test", path = dir.path() + "/", file = "run.driver";
    char* argv[] = {program.data(), path.data(), file.data()};
    QelProgramStartup startup(test_identity(), test_table());
    const QelConditionedTerrain terrain = qeltest::start_and_route(startup, 3, argv);
    run.header_nodata = terrain.DEMHeader.get_NoDataValue();
    run.dem_nodata = terrain.DEM.get_NoDataValue();
    run.dem = qeltest::cells(terrain.DEM);
  });
  run.fill = qeltest::bil_cells(dir.file("run_Fill"));
  return run;
}
}  // namespace

TEST(QelProgramStartupNoData, TheDemsLabelReadsAsMinus9999InOneLineAndTheFillCarriesIt)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct
  {
      const char* label;
      float cell;
      // Whether the cell of 0 m is nodata: under the label 0 it is.
      bool zero_is_nodata;
  } cases[] = {{"32767", 32767, false}, {"0", 0, true}, {"-32768", -32768, false}, {"nan", nan, false},
               {"3.4e38", 3.4e38f, false}};
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_labelled_dem(dir, c.label, c.cell);
    const StartedRun run = start_on(dir);
    const std::vector<std::string> lines = qeltest::lines_of(run.console);
    const std::string named = std::string("the DEM's nodata value ") + c.label + " is read as -9999";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), named), 1) << c.label << "\n" << run.console;
    // Once the banner and file names are out, before the DEM is loaded.
    const auto at = std::find(lines.begin(), lines.end(), named);
    const auto got = std::find(lines.begin(), lines.end(), "Got the dem: " + dir.file("dem"));
    EXPECT_TRUE(at < got) << c.label;

    EXPECT_EQ(run.header_nodata, -9999) << c.label;
    EXPECT_EQ(run.dem_nodata, -9999) << c.label;
    std::vector<float> expected = dem_cells(-9999);
    if (c.zero_is_nodata)
      expected[kPit] = -9999;
    EXPECT_EQ(run.dem, expected) << c.label;

    // The fill raises the 0 m pit to its spill point beside the cell of 8 m
    // and leaves nodata where the DEM has it.
    EXPECT_TRUE(qeltest::contains(qeltest::read_file(dir.file("run_Fill.hdr")), "\ndata ignore value = -9999\n"));
    ASSERT_EQ(run.fill.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(run.fill[i] == -9999.0f, expected[i] == -9999.0f) << c.label << " cell " << i;
    if (!c.zero_is_nodata)
    {
      EXPECT_GT(run.fill[kPit], 8.0f) << c.label;
    }
    // The input is read, never rewritten.
    EXPECT_TRUE(qeltest::contains(qeltest::read_file(dir.file("dem.hdr")),
                                  std::string("data ignore value = ") + c.label));
  }
}

TEST(QelProgramStartupNoData, ADemLabelledMinus9999PrintsNoLine)
{
  ScratchDir dir;
  write_labelled_dem(dir, "-9999", -9999);
  const StartedRun run = start_on(dir);
  EXPECT_FALSE(qeltest::contains(run.console, "is read as -9999")) << run.console;
  EXPECT_EQ(run.dem, dem_cells(-9999));
}

TEST(QelProgramStartupNoData, EachRunNamesTheLabelOnceWhateverRanBefore)
{
  // Two runs in one process: the second is told of the label as the first
  // was, and a library reading between them keeps the label.
  ScratchDir dir;
  write_labelled_dem(dir, "0", 0);
  const std::string named = "the DEM's nodata value 0 is read as -9999";
  for (int run_number = 0; run_number < 2; ++run_number)
  {
    const StartedRun run = start_on(dir);
    const std::vector<std::string> lines = qeltest::lines_of(run.console);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), named), 1) << run_number << "\n" << run.console;
    EXPECT_EQ(run.dem_nodata, -9999);
    QelRecordedReport quiet;
    EXPECT_EQ(QelRaster(dir.file("dem"), "bil", QelRasterReading()).get_NoDataValue(), 0);
  }
}

TEST(QelProgramStartupNoData, ADataTypeNoReaderTakesIsRefusedBeforeTheLabelIsNamed)
{
  // GDAL's Int32 (ENVI 3) labelled 255, beside the unsigned 32-bit integers
  // of type 13, which are read, and named.
  const struct
  {
      int data_type;
      int status;
  } cases[] = {{3, 1}, {13, 0}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.data_type);
    ScratchDir dir;
    write_labelled_dem(dir, "255", 255);
    std::string header = qeltest::read_file(dir.file("dem.hdr"));
    header.replace(header.find("data type = 4"), 13, "data type = " + std::to_string(c.data_type));
    qeltest::write_file(dir.file("dem.hdr"), header);
    std::vector<std::int32_t> cells;
    for (float cell : dem_cells(255))
      cells.push_back(static_cast<std::int32_t>(cell));
    qeltest::write_file(dir.file("dem.bil"), qeltest::raw_bytes(cells));
    const std::string named_line = "the DEM's nodata value 255 is read as -9999";
    if (c.status == 0)
    {
      const StartedRun run = start_on(dir);
      EXPECT_TRUE(qeltest::contains(run.console, named_line)) << run.console;
      EXPECT_EQ(run.dem, dem_cells(-9999));
      continue;
    }
    const auto result = qeltest::run_in_child([&] { start_on(dir); });
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    const std::string refusal =
        "\nFATAL ERROR: the ENVI header \"" + dir.file("dem.hdr") + "\" gives data type 3 (signed 32-bit integer); the "
        "data types that can be read are 2 (16-bit integer), 4 (32-bit float), 5 (64-bit float) and 13 (unsigned "
        "32-bit integer); 3 (signed 32-bit integer, GDAL's Int32) and the other types are not: convert the raster "
        "first, e.g. gdal_translate -ot Float32 -of ENVI <raster> <name>.bil\n";
    const std::string& out = result.standard_output;
    EXPECT_FALSE(qeltest::contains(out, named_line)) << out;
    EXPECT_TRUE(out.size() >= refusal.size() && out.compare(out.size() - refusal.size(), refusal.size(), refusal) == 0)
        << out;
  }
}
