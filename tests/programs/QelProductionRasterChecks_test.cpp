// What load_production_raster checks, as its help row says: the raster's
// header and data file must be there and its data complete (the stop names
// the file), and a calculation that uses it stops when its rows and columns
// differ from the DEM's.
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using qeltest::CommandResult;
using qeltest::ScratchDir;

namespace
{
const char* const kCosmoTool = "qelmo-cosmo-tool";
const char* const kSwitches = "calculate_CRN_concentration_raster: true\nload_production_raster: true\n";

// A production raster of `rows` x `cols` cells of 2.5 as dir/dem_PROD.
void write_production(const ScratchDir& dir, int rows, int cols)
{
  qeltest::write_utm_bil(dir.file("dem_PROD"), rows, cols, std::vector<float>(rows * cols, 2.5f));
}
}  // namespace

TEST(QelProductionRasterChecks, AMissingShortOrMisSizedRasterStopsTheRun)
{
  struct Case
  {
      const char* label;
      // Makes the production raster of the case in `dir`.
      void (*make)(const ScratchDir& dir);
      std::string stop;
  };
  const std::vector<Case> cases = {
      {"no header", [](const ScratchDir&) {}, "\nFATAL ERROR: the header file \"DIR/dem_PROD.hdr\" doesn't exist"},
      {"no data file",
       [](const ScratchDir& dir) {
         write_production(dir, qeltest::kValleyRows, qeltest::kValleyCols);
         std::remove(dir.file("dem_PROD.bil").c_str());
       },
       "\nFATAL ERROR: the data file \"DIR/dem_PROD.bil\" doesn't exist"},
      {"short data",
       [](const ScratchDir& dir) {
         write_production(dir, qeltest::kValleyRows, qeltest::kValleyCols);
         qeltest::write_file(dir.file("dem_PROD.bil"), std::string(40, '\0'));
       },
       "\nFATAL ERROR: the data file \"DIR/dem_PROD.bil\" holds 40 bytes, but "},
      {"other grid", [](const ScratchDir& dir) { write_production(dir, 5, 7); },
       "the rasters differ in size (this raster has 5 rows and 7 columns, the other " +
           std::to_string(qeltest::kValleyRows) + " rows and " + std::to_string(qeltest::kValleyCols) + " columns)"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    c.make(dir);
    const CommandResult result = qeltest::run_program_with_driver(kCosmoTool, dir, kSwitches);
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, qeltest::with_scratch_path(c.stop, dir)))
        << result.standard_output;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "_CONC.bil"));
  }
  // A raster of the DEM's grid is read.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  write_production(dir, qeltest::kValleyRows, qeltest::kValleyCols);
  const CommandResult result = qeltest::run_program_with_driver(kCosmoTool, dir, kSwitches);
  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
}
