// The combined shielding rasters of a cosmogenic run, of its whole DEMs and of
// each basin, with every factor away from 1: topographic shielding, snow
// (exp(-d / 160)) and self shielding ((160 / d) (1 - exp(-d / 160))), each
// cell checked against the product of the three written out here.
#include "CosmoBasinFixtures.hpp"
#include "CosmoDataFixtures.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "cosmo/QelCRNParameters.hpp"

namespace
{
// No snow gives exp(0) = 1, so a zero depth leaves the product alone; 12 g/cm^2 gives exp(-0.075)
// = 0.928.
double snow_factor(double d) { return std::exp(-d / 160); }
// Mean of exp(-z / 160) over a layer of thickness d. At d = 0 the formula is 0 / 0, so its limit 1
// is returned; 50 g/cm^2 gives 3.2 (1 - exp(-0.3125)) = 0.859.
double self_factor(double d) { return d == 0 ? 1 : 160 / d * (1 - std::exp(-d / 160)); }

// The guard lives only as long as the body runs, so messages are recorded just for that call.
template <typename Body>
void quiet(Body body)
{
  QelRecordedReport guard;
  body();
}
}  // namespace

TEST(QelCosmoShieldingRasterValues, WholeDemShieldingIsTheProductOfItsThreeFactors)
{
  using cosmodatafix::CosmoRun;
  CosmoRun run(cosmodatafix::utm_dem(8, 9, [](int row, int col) { return 300.0f + 20.0f * row + col; }));
  const std::string D = run.dem_name();
  const QelRaster& dem = run.dem;
  // Depth rasters on the DEM's grid; a nodata depth is no shielding.
  auto grid_of = [&](const std::function<float(int, int)>& value) {
    // The size has to match the 8 x 9 DEM above, whose georeferencing the template takes over.
    TNT::Array2D<float> grid(8, 9);
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 9; ++col)
        grid[row][col] = value(row, col);
    return dem.QelRasterTemplate(grid);
  };
  // Zero at row 0, column 0, and 43 in the opposite corner; one cell is nodata to show that it
  // counts as depth 0.
  auto snow_of = [](int row, int col) { return row == 2 && col == 3 ? -9999.0f : 5.0f * row + col; };
  // The nodata cell differs from the one in the snow raster, so each gap is tested while the other
  // depth is still valid.
  auto self_of = [](int row, int col) { return row == 5 && col == 1 ? -9999.0f : 50.0f + 3.0f * col; };
  // Runs from 0.72 (row 0, column 8) to 0.94 (row 7, column 0), so the factor stays away from 1
  // over the whole grid.
  auto topo_of = [](int row, int col) { return 0.8f + 0.02f * static_cast<float>(row) - 0.01f * col; };
  quiet([&] {
    grid_of(snow_of).write_raster(run.path() + "snow", "bil");
    grid_of(self_of).write_raster(run.path() + "self", "bil");
    grid_of(topo_of).write_raster(run.path() + "topo", "bil");
  });
  run.write_samples({{"s", 5, 5, "Be10", 100000, 1000}});
  const struct
  {
      const char* label;
      std::string line;
      // What the test expects at a cell, after nodata has been turned into depth 0. These are kept
      // apart from the raster line so that the system's reading of that line is what gets tested.
      std::function<double(int, int)> snow, self, topo;
  } cases[] = {
      {"depth rasters and a shielding raster", D + "," + run.path() + "snow," + run.path() + "self," + run.path() + "topo",
       [&](int r, int c) { return snow_of(r, c) < 0 ? 0.0 : snow_of(r, c); },
       [&](int r, int c) { return self_of(r, c) < 0 ? 0.0 : self_of(r, c); },
       [&](int r, int c) { return static_cast<double>(topo_of(r, c)); }},
      {"constant depths, no shielding raster", D + ",12,50", [](int, int) { return 12.0; },
       [](int, int) { return 50.0; }, [](int, int) { return 1.0; }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    // The raster list and the parameters must be on disk before load() reads the run. Both cases
    // share the DEM name, so the second overwrites the output rasters of the first, and they are
    // read back inside the loop.
    run.write_rasters(c.line + "\n");
    run.write_parameters();
    QelCosmoData data = run.load();
    quiet([&] { data.print_scaling_and_shielding_complete_rasters(); });
    const QelRaster production(D + "_PROD", "bil", QelRasterReading()),
        shielding(D + "_CSHIELD", "bil", QelRasterReading()), scaling(D + "_CSCALE", "bil", QelRasterReading());
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 9; ++col)
      {
        // For the constant depths 12 and 50 this is 1 x 0.928 x 0.859 = 0.797 in all cells.
        const double K = c.topo(row, col) * snow_factor(c.snow(row, col)) * self_factor(c.self(row, col));
        EXPECT_NEAR(shielding.get_data_element(row, col), K, 1e-6) << row << " " << col;
        // Compared with the production raster just read, not with a production computed here, so
        // only the relation between the outputs is tested.
        EXPECT_NEAR(scaling.get_data_element(row, col), production.get_data_element(row, col) * K, 1e-5)
            << row << " " << col;
      }
  }
}

TEST(QelCosmoShieldingRasterValues, BasinShieldingIsTheProductOfItsThreeFactors)
{
  // The 7 x 7 valley of the basin suites: topographic shielding 0.9 +
  // 0.01 col, snow 3 row g/cm^2 and self shielding 40 + 5 col g/cm^2 from
  // rasters, then constant depths of 25 and 70.
  cosmofix::Atmosphere atmosphere;
  cosmofix::Valley v(7, 1000, 150, 5000000);
  QelCosmoBasin basin = v.outlet_basin();
  const QelRaster topographic = v.raster([](int, int col) { return 0.9f + 0.01f * col; });
  // Topographic shielding enters here, once, and has to survive both rounds of the loop below,
  // which set only the snow and self shielding depths.
  quiet([&] { basin.populate_scaling_vectors(v.flow, v.dem, topographic, atmosphere.path()); });
  const QelRaster snow = v.raster([](int row, int) { return 3.0f * row; });
  const QelRaster self = v.raster([](int, int col) { return 40.0f + 5.0f * col; });
  qeltest::ScratchDir out;
  // The same basin object takes the rasters first and the constants second, so the second call has
  // to replace the depths of the first rather than add to them.
  for (bool rasters : {true, false})
  {
    SCOPED_TRACE(rasters);
    quiet([&] {
      if (rasters)
        basin.populate_snow_and_self_eff_depth_vectors(v.flow, snow, self);
      else
        basin.populate_snow_and_self_eff_depth_vectors(25.0, 70.0);
    });
    const std::string base = out.file(rasters ? "rasters" : "constants");
    quiet([&] { basin.print_scaling_and_shielding_rasters(base, v.flow); });
    const QelRaster production(base + "_PROD", "bil", QelRasterReading()),
        shielding(base + "_CSHIELD", "bil", QelRasterReading()), scaling(base + "_CSCALE", "bil", QelRasterReading());
    int checked = 0;
    for (const int node : basin.get_BasinNodes())
    {
      const int row = v.flow.row_of_node(node), col = v.flow.col_of_node(node);
      // At row 3, column 3 the rasters hold snow 9 and self 55, so K = 0.93 x 0.945 x 0.846 =
      // 0.744.
      const double snow_depth = rasters ? 3.0 * row : 25, self_depth = rasters ? 40.0 + 5 * col : 70;
      const double K = (0.9 + 0.01 * col) * snow_factor(snow_depth) * self_factor(self_depth);
      EXPECT_NEAR(shielding.get_data_element(row, col), K, 1e-6) << row << " " << col;
      EXPECT_NEAR(scaling.get_data_element(row, col), production.get_data_element(row, col) * K, 1e-5)
          << row << " " << col;
      ++checked;
    }
    // The valley's basin holds 26 of the 49 cells; without this count an empty or shortened node
    // list would pass with nothing compared.
    EXPECT_EQ(checked, 26);
  }
}
