// The sea removal's thresholds are inclusive, as every program's help rows of
// minimum_elevation and maximum_elevation say: a cell exactly at either
// becomes nodata, the float just inside it stays.
#include "../../programs/qelmo-basic-metrics/parameters.hpp"
#include "../../programs/qelmo-channel-extraction/parameters.hpp"
#include "../../programs/qelmo-chi-mapping/parameters.hpp"
#include "../../programs/qelmo-cosmo-tool/parameters.hpp"
#include "../../programs/qelmo-hillslope-channel-coupling/parameters.hpp"
#include "ProgramParameterTables.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using qeltest::CommandResult;
using qeltest::ScratchDir;

TEST(QelSeaRemovalBoundary, EveryHelpRowSaysTheThresholdsAreInclusive)
{
  for (const qeltest::ProgramTable& t : qeltest::program_parameter_tables())
  {
    SCOPED_TRACE(t.program);
    EXPECT_TRUE(qeltest::contains(t.table.help().at("minimum_elevation")[2], "at or below this become nodata"));
    EXPECT_TRUE(qeltest::contains(t.table.help().at("maximum_elevation")[2], "at or above this become nodata"));
  }
}

TEST(QelSeaRemovalBoundary, CellsAtEitherThresholdBecomeNodata)
{
  // A plane from 60 to 114 m, with one cell at each threshold (50 and 150 m)
  // and one a float inside each: the filled DEM keeps the latter only.
  const int rows = 10, cols = 10;
  const float minimum = 50, maximum = 150;
  std::vector<float> dem;
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col)
      dem.push_back(static_cast<float>(60 + 5 * row + col));
  const int at_minimum = 4 * cols + 4, above_minimum = 5 * cols + 5;
  const int at_maximum = 6 * cols + 6, below_maximum = 7 * cols + 7;
  dem[at_minimum] = minimum;
  dem[above_minimum] = std::nextafter(minimum, 1e9f);
  dem[at_maximum] = maximum;
  dem[below_maximum] = std::nextafter(maximum, 0.0f);
  const std::string switches =
      "print_fill_raster: true\nminimum_elevation: 50\nmaximum_elevation: 150\nthreshold_contributing_pixels: 5\n";
  // The chi mapping tool stops without basins of its default sizes.
  const struct
  {
      const char* program;
      const char* own;
  } runs[] = {{"qelmo-channel-extraction", ""},
              {"qelmo-chi-mapping", "minimum_basin_size_pixels: 1\n"},
              {"qelmo-hillslope-channel-coupling", ""}};
  for (const auto& run : runs)
  {
    SCOPED_TRACE(run.program);
    ScratchDir dir;
    qeltest::write_utm_bil(dir.file("dem"), rows, cols, dem);
    const CommandResult result = qeltest::run_program_with_driver(run.program, dir, switches + run.own);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> filled = qeltest::bil_cells(dir.file("run_Fill"));
    ASSERT_EQ(filled.size(), dem.size());
    EXPECT_EQ(filled[at_minimum], -9999.0f);
    EXPECT_EQ(filled[at_maximum], -9999.0f);
    EXPECT_NE(filled[above_minimum], -9999.0f);
    EXPECT_NE(filled[below_maximum], -9999.0f);
  }
}
