// Where the channel-head example puts its heads, as the README says: the
// Pelletier, Wiener and Perona-Malik heads of examples/channel_head_methods
// lie in the hollows of the 60 m DEM (concave ground at a 200 m fit, some
// cells draining to them), not on the hillslopes at large, where half of all
// cells lie on convex ground and half drain two cells or fewer.
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using qeltest::CommandResult;
using qeltest::ScratchDir;

namespace
{
// Where the heads of a sources table lie on two rasters of the example grid.
struct HeadGround
{
    std::size_t heads = 0;
    // Shares of the heads on concave ground and draining two cells or fewer,
    // and the median of the cells draining to them (D8, the cell included).
    double concave = 0;
    double two_cells_or_fewer = 0;
    double median_cells = 0;
};

HeadGround ground_of(const std::string& sources, const std::vector<float>& curvature,
                     const std::vector<float>& d8_area)
{
  const qeltest::CsvTable table = qeltest::read_csv(sources);
  const std::vector<double> xs = table.double_column("x");
  const std::vector<double> ys = table.double_column("y");
  // The example's map info: its north-west corner and 60 m cells.
  const double west = 730920, north = 4069260, cell = qeltest::kExampleCellSize;
  HeadGround ground;
  std::vector<double> cells;
  for (std::size_t i = 0; i < xs.size(); ++i)
  {
    const int col = static_cast<int>(std::floor((xs[i] - west) / cell));
    const int row = static_cast<int>(std::floor((north - ys[i]) / cell));
    const std::size_t at = static_cast<std::size_t>(row) * qeltest::kExampleCols + col;
    EXPECT_LT(at, curvature.size());
    if (at >= curvature.size())
      continue;
    ground.concave += curvature[at] > 0 ? 1 : 0;
    cells.push_back(d8_area[at] / (cell * cell));
    ground.two_cells_or_fewer += cells.back() <= 2.5 ? 1 : 0;
  }
  ground.heads = cells.size();
  if (cells.empty())
    return ground;
  ground.concave /= static_cast<double>(cells.size());
  ground.two_cells_or_fewer /= static_cast<double>(cells.size());
  std::nth_element(cells.begin(), cells.begin() + cells.size() / 2, cells.end());
  ground.median_cells = cells[cells.size() / 2];
  return ground;
}
}  // namespace

TEST(QelChannelHeadExample, TheCurvatureMethodsPutTheirHeadsInHollows)
{
  ScratchDir dir;
  // The DEM's curvature fitted within 200 m (positive in hollows and
  // valleys) and its D8 drainage area.
  const CommandResult metrics = qeltest::run_program_on_driver(
      "qelmo-basic-metrics", dir,
      qeltest::example_dem_driver_text(dir, "surface_fitting_radius: 200\nprint_curvature: true\n"
                                            "print_d8_drainage_area_raster: true\n"));
  ASSERT_EQ(metrics.exit_status, 0) << metrics.standard_output;
  const std::vector<float> curvature = qeltest::bil_cells(dir.file("defaults_CURV"));
  const std::vector<float> d8_area = qeltest::bil_cells(dir.file("defaults_d8_area"));

  const std::string driver = qeltest::read_file(qeltest::examples_path("channel_head_methods.driver"));
  const CommandResult methods =
      qeltest::run_program_on_driver("qelmo-channel-extraction", dir, qeltest::example_driver_text(driver, dir));
  ASSERT_EQ(methods.exit_status, 0) << methods.standard_output;
  for (const char* token : {"P", "W", "PM"})
  {
    SCOPED_TRACE(token);
    const HeadGround ground =
        ground_of(dir.file(std::string("jacksboro_60m_methods_") + token + "sources.csv"), curvature, d8_area);
    EXPECT_GT(ground.heads, 100u);
    EXPECT_GE(ground.concave, 0.95);
    EXPECT_LE(ground.two_cells_or_fewer, 0.05);
    EXPECT_GE(ground.median_cells, 10);
  }

  // A Pelletier threshold of 0.001 1/m seeds heads on the hillslopes at
  // large: about half on convex ground, half draining a few cells.
  std::string lower = driver;
  const auto set_line = [&lower](const std::string& line, const std::string& replacement) {
    const std::size_t at = lower.find("\n" + line + "\n");
    ASSERT_NE(at, std::string::npos) << line;
    lower.replace(at + 1, line.size(), replacement);
  };
  set_line("curvature_threshold: 0.0025", "curvature_threshold: 0.001");
  for (const std::string other : {"print_dreich_channels", "print_wiener_channels", "print_perona_malik_channels"})
    set_line(other + ": true", other + ": false");
  const CommandResult hillslopes = qeltest::run_program_on_driver(
      "qelmo-channel-extraction", dir, qeltest::example_driver_text(lower, dir));
  ASSERT_EQ(hillslopes.exit_status, 0) << hillslopes.standard_output;
  const HeadGround ground = ground_of(dir.file("jacksboro_60m_methods_Psources.csv"), curvature, d8_area);
  EXPECT_LT(ground.concave, 0.6);
  EXPECT_GT(ground.two_cells_or_fewer, 0.2);
  EXPECT_LT(ground.median_cells, 10);
}
