// The cosmogenic raster class: construction and housekeeping, the muon
// scheme by name, and the pressure and production-scaling rasters of a DEM
// on synthetic atmosphere grids.
#include "cosmo/QelCosmoRaster.hpp"
#include "AtmosphereFixture.hpp"
#include "CosmoRasterFixtures.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include "landforms/QelRasterMaker.hpp"

#include <gtest/gtest.h>

#include <cmath>

using qeltest::ScratchDir;

// The constructor and return_as_raster must each make an independent copy: every write below goes
// to one raster, and a cell read from the other must not move.
TEST(QelCosmoRaster, BuiltFromADemItCopiesHeaderGeoreferencingAndCells)
{
  QelRaster dem = cosmofix::valley_dem();
  QelCosmoRaster cosmo(dem);
  qeltest::expect_same_header(cosmo, dem);
  EXPECT_EQ(cosmo.get_GeoReferencingStrings(), dem.get_GeoReferencingStrings());
  EXPECT_EQ(qeltest::cells(cosmo), qeltest::cells(dem));
  // The value is kept from before the write, since comparing with dem afterwards would compare
  // with the changed cell.
  const float before = dem.get_data_element(2, 2);
  dem.set_data_element(2, 2, 1);
  EXPECT_EQ(cosmo.get_data_element(2, 2), before);
  // The copy has to be taken before the -5 is written, otherwise it would hold the -5 and show
  // nothing about shared storage.
  const QelRaster back = cosmo.return_as_raster();
  cosmo.set_data_element(0, 0, -5);
  EXPECT_EQ(back.get_data_element(0, 0), dem.get_data_element(0, 0));
}

TEST(QelCosmoRaster, DefaultAndResizedRastersAreTheMakersOnes)
{
  const QelCosmoRaster made;
  const QelRaster plain = made.return_as_raster();
  const QelRaster maker = QelRasterMaker().return_as_raster();
  qeltest::expect_same_header(plain, maker);
  EXPECT_EQ(plain.get_NRows(), 100);
  EXPECT_EQ(plain.get_DataResolution(), 10);
  EXPECT_EQ(plain.get_NoDataValue(), -9999);
  EXPECT_EQ(plain.get_GeoReferencingStrings(), maker.get_GeoReferencingStrings());
  EXPECT_EQ(qeltest::cells(plain), std::vector<float>(100 * 100, 0.0f));
  EXPECT_EQ(QelCosmoRaster(4, 6).get_NCols(), 6);

  QelRaster dem = cosmofix::valley_dem();
  QelCosmoRaster cosmo(dem);
  // 20 rows by 30 columns at resolution 5, each of the 600 cells set to 2; none of the DEM's cell
  // values survive.
  cosmo.resize_and_reset(20, 30, 5, 2);
  EXPECT_EQ(cosmo.get_NRows(), 20);
  EXPECT_EQ(cosmo.get_NCols(), 30);
  EXPECT_EQ(cosmo.get_DataResolution(), 5);
  EXPECT_EQ(cosmo.get_XMinimum(), 600000);
  EXPECT_EQ(cosmo.get_YMinimum(), 5000000);
  EXPECT_EQ(cosmo.get_NoDataValue(), -9999);
  EXPECT_EQ(qeltest::cells(cosmo), std::vector<float>(600, 2.0f));
  // A raster maker built from the same DEM and put through the same call supplies the expected
  // georeferencing strings, so the test does not spell them out.
  QelRasterMaker reference(dem);
  reference.resize_and_reset(20, 30, 5, 2);
  EXPECT_EQ(cosmo.get_GeoReferencingStrings(), reference.get_GeoReferencingStrings());

  EXPECT_EQ(QelCosmoRaster(dem).minimum_and_maximum_value(), (std::vector<float>{100, 164}));
  // With only nodata cells the returned minimum, 1e12, is greater than the maximum, -9998. A
  // caller can recognise a raster without data by that inverted order.
  QelRaster empty = qeltest::raster_of(2, 2, {-9999, -9999, -9999, -9999});
  EXPECT_EQ(QelCosmoRaster(empty).minimum_and_maximum_value(), (std::vector<float>{1e12f, -9998}));
}

TEST(QelCosmoRaster, MuonSchemeByName)
{
  QelCosmoRaster cosmo;
  QelCRNParameters params;
  QelRecordedReport report;
  cosmo.reset_scaling(params, "newCRONUS");
  EXPECT_EQ(report.text(), "");
  EXPECT_EQ(params.Gamma[2], 11039.2402217);
  // Names are case-sensitive: the lower-case spelling draws a warning, yet the call still leaves a
  // usable set in params, the Braucher one.
  cosmo.reset_scaling(params, "braucher");
  // Equal texts mean that nothing was reported on a channel other than Warning.
  EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  const std::vector<std::string> lines = qeltest::lines_of(report.text());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "You chose: braucher");
  QelCRNParameters braucher;
  braucher.set_Braucher_parameters();
  EXPECT_EQ(params.F_10Be, braucher.F_10Be);
  EXPECT_EQ(params.Gamma, braucher.Gamma);
}

TEST(QelCosmoRaster, PressureAndProductionFollowEachCellsPositionAndElevation)
{
  ScratchDir dir;
  // Both fields are linear in latitude and longitude, so linear interpolation between grid nodes
  // reproduces them apart from rounding.
  qeltest::write_atmosphere_grids(
      dir.path() + "/", [](double lat, double lon) { return 1000 + 0.2 * lat + 0.03 * lon; },
      [](double lat, double) { return 20 - 0.3 * lat; });
  QelRaster dem = cosmofix::valley_dem();
  dem.set_data_element(0, 0, -9999);
  dem.set_data_element(4, 3, 0);
  // The object's own grid and header play no part.
  QelCosmoRaster cosmo;
  QelRaster pressure, production;
  {
    QelRecordedReport quiet;
    // The directory is given without a trailing slash here and with one in the next call; both
    // forms must find the grids.
    pressure = cosmo.calculate_atm_pressure_raster(dem, dir.path());
    production = cosmo.calculate_production_raster(dem, dir.path() + "/");
  }
  for (const QelRaster* result : {&pressure, &production})
  {
    qeltest::expect_same_header(*result, dem);
    EXPECT_EQ(result->get_GeoReferencingStrings(), dem.get_GeoReferencingStrings());
    EXPECT_EQ(result->get_data_element(0, 0), -9999);
  }

  QelCRNParameters atmosphere;
  QelRecordedReport quiet;
  atmosphere.load_parameters_for_atmospheric_scaling(dir.path());
  QelCoordinateConverterLLandUTM converter;
  converter.create();
  for (int row = 0; row < dem.get_NRows(); ++row)
    for (int col = 0; col < dem.get_NCols(); ++col)
    {
      // This cell is nodata in both results; computing an expected value from an elevation of
      // -9999 would be meaningless.
      if (row == 0 && col == 0)
        continue;
      double lat = 0, lon = 0;
      dem.get_lat_and_long_locations(row, col, lat, lon, converter);
      // The expected values rest on this same conversion, so a wrong position could cancel out in
      // the equality checks below. The latitude is therefore checked on its own first.
      ASSERT_NEAR(lat, 45.1, 0.1);
      const double z = dem.get_data_element(row, col);
      const double P = atmosphere.NCEPatm_2(lat, lon, z);
      // The comparison is exact because the expected value is worked out in double and rounded to
      // float once, as the last step. The production line likewise takes P in double, not the
      // rounded pressure cell.
      EXPECT_EQ(pressure.get_data_element(row, col), static_cast<float>(P)) << row << " " << col;
      EXPECT_EQ(production.get_data_element(row, col), static_cast<float>(atmosphere.stone2000sp(lat, P, 1)));
    }
  // At sea level the pressure is the interpolated sea-level pressure.
  double lat = 0, lon = 0;
  dem.get_lat_and_long_locations(4, 3, lat, lon, converter);
  EXPECT_NEAR(pressure.get_data_element(4, 3), 1000 + 0.2 * lat + 0.03 * lon, 1e-3);
  // Up the valley side: lower pressure, more production.
  EXPECT_LT(pressure.get_data_element(4, 6), pressure.get_data_element(4, 4));
  EXPECT_GT(production.get_data_element(4, 6), production.get_data_element(4, 4));
}

TEST(QelCosmoRaster, DemWithoutUtmZoneIsFatal)
{
  ScratchDir dir;
  // Valid grids are in place, so the missing UTM zone is what stops the run, not a missing file.
  qeltest::write_standard_atmosphere(dir.path() + "/");
  QelRaster dem = qeltest::raster_of(2, 2, {1, 2, 3, 4});
  QelCosmoRaster cosmo;
  // The fatal error ends the process, so the call runs in a child whose exit status and output can
  // be examined while the test carries on.
  const qeltest::CommandResult result =
      qeltest::run_in_child([&] { cosmo.calculate_production_raster(dem, dir.path() + "/"); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "FATAL ERROR: QelCosmoRaster::calculate_production_raster: the DEM's georeferencing "
                                "names no UTM zone"));
}
