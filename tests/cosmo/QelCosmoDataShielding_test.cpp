// Topographic shielding runs and the scaling, shielding and production
// rasters of a cosmogenic run; the shielding against a brute-force horizon
// computation.
#include "CosmoDataFixtures.hpp"
#include "HorizonShielding.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "cosmo/QelCRNParameters.hpp"
#include "geodesy/QelShapeTools.hpp"

using cosmodatafix::CosmoRun;

namespace
{
// The recorder has to be a named local so that it lives until body() has returned; messages
// reported meanwhile go to it.
template <typename Body>
void quiet(Body body)
{
  QelRecordedReport guard;
  body();
}

// fill takes min_slope by non-const reference, so callers pass a variable and not a literal.
QelRaster quietly_fill(const QelRaster& dem, float& min_slope)
{
  QelRecordedReport guard;
  return dem.fill(min_slope);
}

// Writes the three input files of a run with a single Be10 sample at row 5, column 5. It must come
// before load(), which reads them.
void one_DEM_run(CosmoRun& run, const std::string& raster_line, const std::string& parameters = "")
{
  run.write_samples({{"s", 5, 5, "Be10", 100000, 1000}});
  run.write_rasters(raster_line);
  run.write_parameters(parameters);
}
}  // namespace

TEST(QelCosmoDataShielding, FlatGroundIsUnshieldedAndAValleyIsShielded)
{
  // A flat plain, and a valley with 45 degree walls along the columns.
  CosmoRun flat(cosmodatafix::utm_dem(25, 25, [](int, int) { return 50.0f; }));
  one_DEM_run(flat, flat.dem_name() + "\n");
  QelCosmoData flat_data = flat.load();
  // RunShielding leaves its result on disk as the DEM name plus "_SH", so the test reads that
  // raster back instead of asking the object for it.
  quiet([&] { flat_data.RunShielding(flat.path(), "run"); });
  for (float value : qeltest::cells(QelRaster(flat.dem_name() + "_SH", "bil", QelRasterReading())))
    EXPECT_FLOAT_EQ(value, 1.0f);

  // Column 15 is the valley floor at 100 m and each column away from it is 30 m higher, so column
  // 20 stands at 250 m.
  CosmoRun valley(cosmodatafix::utm_dem(31, 31, [](int, int col) { return 100.0f + 30.0f * std::abs(col - 15); }));
  one_DEM_run(valley, valley.dem_name() + "\n");
  QelCosmoData valley_data = valley.load();
  quiet([&] { valley_data.RunShielding(valley.path(), "run"); });
  const QelRaster shielding(valley.dem_name() + "_SH", "bil", QelRasterReading());
  EXPECT_LT(shielding.get_data_element(15, 15), 0.8f);
  // The floor faces a full wall on both sides, while column 20 lies part way up one of them and
  // must be less shielded.
  EXPECT_LT(shielding.get_data_element(15, 15), shielding.get_data_element(15, 20));

  // Against the brute-force horizon of the filled surface the run shields.
  float min_slope = 0.0001f;
  const QelRaster filled = quietly_fill(valley.dem, min_slope);
  double sum = 0, brute_sum = 0;
  int cells = 0, close = 0;
  // Rows and columns 3 to 27 leave out a three-cell border and give 25 x 25 = 625 cells to
  // compare.
  for (int r = 3; r < 28; ++r)
    for (int c = 3; c < 28; ++c)
    {
      const double brute = qeltest::brute_force_shielding(filled, r, c, 30, 30);
      const double difference = std::fabs(brute - shielding.get_data_element(r, c));
      EXPECT_LT(difference, 0.03) << r << " " << c;
      // Counts near-exact cells. A few may differ by up to 0.03, but at least 621 of the 625 must
      // agree within 0.001, and so must the two means.
      close += difference < 1e-3;
      sum += shielding.get_data_element(r, c);
      brute_sum += brute;
      ++cells;
    }
  EXPECT_LT(std::fabs(sum - brute_sum) / cells, 1e-3);
  EXPECT_GE(close, cells - 4);
}

TEST(QelCosmoDataShielding, ShieldFileSets)
{
  // One corner is nodata, to see that it stays so in the output. The ground rises a metre per row,
  // so the 1 expected at (5, 5) does not come from level ground.
  CosmoRun run(cosmodatafix::utm_dem(12, 12, [](int row, int col) { return row == 0 && col == 0 ? -9999.0f : 80.0f + row; }));
  const std::string D = run.dem_name();
  one_DEM_run(run, D + "\n");
  // The raster check reads the named rasters' headers.
  quiet([&] {
    run.dem.write_raster(run.path() + "snow", "bil");
    run.dem.write_raster(run.path() + "old_topo", "bil");
  });
  // Replaces the list written above before load() reads it: a snow raster with blanks around its
  // name, a constant self-shielding depth of 5, an older topographic raster and two empty lines.
  run.write_rasters(D + "," + run.path() + " snow ,5," + run.path() + "old_topo\n\n\n");
  QelCosmoData data = run.load();
  quiet([&] { data.RunShielding_Unshielded(run.path(), "run"); });
  const QelRaster shielding(D + "_SH", "bil", QelRasterReading());
  EXPECT_TRUE(shielding.is_nodata(0, 0));
  EXPECT_FLOAT_EQ(shielding.get_data_element(5, 5), 1.0f);
  // The fourth field becomes the new raster; blanks go; the trailing empty
  // lines, which are not DEMs of the run, are left out.
  EXPECT_EQ(qeltest::file_lines(run.path() + "run_Shield_CRNRasters.csv"),
            std::vector<std::string>{D + "," + run.path() + "snow,5," + D + "_SH"});
  EXPECT_TRUE(qeltest::file_exists(run.path() + "run_Shield_CRNData.csv"));
  // Loading under the new prefix shows that the written files form a complete run, since a missing
  // sample, raster or parameter file would stop it.
  const QelCosmoData reloaded = run.load("run_Shield");
  EXPECT_EQ(reloaded.get_toposhield_fnames(), std::vector<std::string>{D + "_SH"});
  // The second index is 0 for snow and 1 for self shielding, so the 5 of the third field is found
  // at [0][1].
  EXPECT_EQ(reloaded.get_ShieldingDepthConstants()[0][1], 5);
}

TEST(QelCosmoDataShielding, WholeDEMScalingAndShieldingRasters)
{
  // A sloping surface from 300 m to 489 m with one hole at (4, 4), so that pressure varies between
  // cells and nodata handling is covered.
  CosmoRun run(cosmodatafix::utm_dem(10, 10, [](int row, int col) {
    return row == 4 && col == 4 ? -9999.0f : 300.0f + 20.0f * row + col;
  }));
  one_DEM_run(run, run.dem_name() + "\n" + run.dem_name() + ",160\n");
  QelCosmoData data = run.load();
  quiet([&] { data.print_scaling_and_shielding_complete_rasters(); });
  // The second row writes over the first with a snow depth of 160 g/cm^2.
  const QelRaster pressure(run.dem_name() + "_PRES", "bil", QelRasterReading());
  const QelRaster production(run.dem_name() + "_PROD", "bil", QelRasterReading());
  const QelRaster shielding(run.dem_name() + "_CSHIELD", "bil", QelRasterReading());
  const QelRaster scaling(run.dem_name() + "_CSCALE", "bil", QelRasterReading());
  QelCRNParameters atmosphere;
  quiet([&] { atmosphere.load_parameters_for_atmospheric_scaling(run.path()); });
  QelCoordinateConverterLLandUTM converter;
  float min_slope = 0.0001f;
  // The expected pressures use filled elevations, as the run computes its rasters on the filled
  // surface and not on the raw DEM.
  const QelRaster filled = quietly_fill(run.dem, min_slope);
  for (int row = 0; row < 10; ++row)
    for (int col = 0; col < 10; ++col)
    {
      if (filled.is_nodata(row, col))
      {
        EXPECT_TRUE(pressure.is_nodata(row, col) && production.is_nodata(row, col) &&
                    shielding.is_nodata(row, col) && scaling.is_nodata(row, col));
        continue;
      }
      double latitude = 0, longitude = 0;
      filled.get_lat_and_long_locations(row, col, latitude, longitude, converter);
      const double P = atmosphere.NCEPatm_2(latitude, longitude, filled.get_data_element(row, col));
      EXPECT_NEAR(pressure.get_data_element(row, col), P, 1e-3);
      // A depth of 160 g/cm^2 gives exp(-160/160) = exp(-1), about 0.368. The first row has no
      // depth and would have left 1 here.
      EXPECT_NEAR(shielding.get_data_element(row, col), std::exp(-1.0), 1e-6);
      EXPECT_NEAR(scaling.get_data_element(row, col), production.get_data_element(row, col) * std::exp(-1.0), 1e-5);
    }
  // Checked apart from the loop: had filling closed the hole, the loop would have compared numbers
  // there and never asked for nodata.
  EXPECT_TRUE(pressure.is_nodata(4, 4));
}

TEST(QelCosmoDataShielding, BasinRastersNeedTheSwitchAndARate)
{
  CosmoRun run(cosmodatafix::dendritic_dem());
  run.write_samples({{"low", 33, 27, "Be10", 150000, 4000}, {"west", 33, 8, "Be10", 120000, 3000}});
  run.write_rasters(run.dem_name() + "\n");
  run.write_parameters();
  QelCosmoData off = run.load();
  // The recorder stays in place to the end of the test, so it also takes the messages of the
  // second run.
  QelRecordedReport guard;
  off.print_rasters();
  EXPECT_TRUE(guard.has(QelReportChannel::Notice, "write_full_scaling_rasters: true"));

  run.write_parameters("write_full_scaling_rasters: true\n");
  QelCosmoData on = run.load();
  // The basin rasters depend on the erosion rates, so this call has to precede print_rasters().
  on.calculate_erosion_rates(1);
  on.print_rasters();
  for (const char* suffix : {"_CONC", "_PROD", "_CSHIELD", "_CSCALE"})
  {
    EXPECT_TRUE(qeltest::file_exists(run.dem_name() + "_BASIN0" + suffix + ".bil")) << suffix;
    EXPECT_TRUE(qeltest::file_exists(run.dem_name() + "_BASIN1" + suffix + ".bil")) << suffix;
  }
  const QelRaster production(run.dem_name() + "_BASIN1_PROD", "bil", QelRasterReading());
  // BASIN1 belongs to the second sample, "west". The cell of "low" lies outside that basin and
  // must be nodata, while the cell of "west" itself holds a production rate.
  EXPECT_TRUE(production.is_nodata(33, 27));
  EXPECT_GT(production.get_data_element(33, 8), 1.0f);
}
