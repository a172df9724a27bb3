// Point samples of a cosmogenic run (forward model, inversion, uncertainty
// budget) and the soil-sample analysis.
#include "CosmoDataFixtures.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include "landforms/QelRasterMaker.hpp"
#include "toolbox/QelNumberText.hpp"

using cosmodatafix::CosmoRun;

namespace
{
double forward(QelCosmoData& data, double E, const std::string& nuclide, const std::string& scheme, double factor = 1)
{
  QelRecordedReport guard;
  double unused = 0;
  return data.predict_mean_CRN_conc_point(E, nuclide, factor, scheme, unused, false, false, 5, 10, 0.9, 1.7);
}

double inverse(QelCosmoData& data, double C, const std::string& nuclide, const std::string& scheme, double factor = 1)
{
  QelRecordedReport guard;
  double zeroed = 1, unused = 0;
  const double E =
      data.predict_CRN_erosion_point(C, nuclide, factor, scheme, zeroed, unused, false, false, 5, 10, 0.9, 1.7);
  EXPECT_EQ(zeroed, 0);
  return E;
}

// A run of `samples` on a gently tilted 15 x 15 DEM with a topographic
// shielding raster of 0.9 everywhere and no constant snow or self shielding.
void write_shielded_run(CosmoRun& run, const std::vector<cosmodatafix::Sample>& samples)
{
  run.write_samples(samples);
  QelRasterMaker shielding(run.dem);
  shielding.set_to_constant_value(0.9f);
  {
    QelRecordedReport guard;
    shielding.return_as_raster().write_raster(run.path() + "topo", "bil");
  }
  run.write_rasters(run.dem_name() + ",0,0," + run.path() + "topo\n");
  run.write_parameters();
}

QelRaster tilted_dem()
{
  return cosmodatafix::utm_dem(15, 15, [](int row, int col) { return 400.0f + 2.0f * row + col; });
}
}  // namespace

TEST(QelCosmoDataPoints, InversionReturnsTheForwardRate)
{
  QelCosmoData data;
  for (const char* nuclide : {"Be10", "Al26"})
    for (const char* scheme : {"Schaller", "Braucher", "BraucherBorchers", "Granger", "newCRONUS"})
    {
      const double C = forward(data, 0.001, nuclide, scheme);
      EXPECT_GT(C, 0);
      EXPECT_LT(cosmodatafix::relative_difference(inverse(data, C, nuclide, scheme), 0.001), 1e-8)
          << nuclide << " " << scheme;
    }
  // Deeper samples hold less; a faster rate leaves less.
  EXPECT_GT(forward(data, 0.001, "Be10", "Braucher"), forward(data, 0.002, "Be10", "Braucher"));
}

TEST(QelCosmoDataPoints, FullAnalysisUncertaintyBudget)
{
  QelCosmoData data;
  const double C = forward(data, 0.003, "Be10", "Braucher");
  std::vector<double> r;
  {
    QelRecordedReport guard;
    r = data.full_CRN_erosion_analysis_point(C, "Be10", 0.03 * C, 1, "Braucher", 5, 10, 0.9, 1.7);
  }
  ASSERT_EQ(r.size(), 5u);
  EXPECT_LT(cosmodatafix::relative_difference(r[0], 0.003), 1e-8);
  // Half the spread of the rates at C -+ sigma.
  const double expected_ams = 0.5 * std::fabs(inverse(data, 0.97 * C, "Be10", "Braucher") -
                                              inverse(data, 1.03 * C, "Be10", "Braucher"));
  EXPECT_NEAR(r[1], expected_ams, 1e-12);
  EXPECT_NEAR(r[2], std::fabs(inverse(data, C, "Be10", "Schaller") - inverse(data, C, "Be10", "Braucher")), 1e-12);
  EXPECT_GT(r[3], 0);
  EXPECT_NEAR(r[4], std::sqrt(r[1] * r[1] + r[2] * r[2] + r[3] * r[3]), 1e-15);

  // An exact measurement has no AMS uncertainty; an unknown nuclide is 10Be.
  QelRecordedReport guard;
  const std::vector<double> exact = data.full_CRN_erosion_analysis_point(C, "Be10", 0, 1, "Braucher", 5, 10, 0.9, 1.7);
  EXPECT_EQ(exact[1], 0);
  const std::vector<double> other = data.full_CRN_erosion_analysis_point(C, "C14", 0, 1, "Braucher", 5, 10, 0.9, 1.7);
  EXPECT_DOUBLE_EQ(other[0], exact[0]);
  EXPECT_TRUE(guard.has(QelReportChannel::Warning,
                        "LINE 1295 QelBasin you did not supply a valid nuclide, defaulting to 10Be"));
  EXPECT_TRUE(guard.has(QelReportChannel::Warning,
                        "QelBasin line 1583, You didn't choos a valid nuclide. Defaulting to 10Be."));
}

TEST(QelCosmoDataPoints, UnrealisticInputs)
{
  QelCosmoData data;
  const double C = forward(data, 0.002, "Al26", "Granger");
  EXPECT_DOUBLE_EQ(inverse(data, C, "Al26", "Granger", -1), inverse(data, C, "Al26", "Granger", 1));
  // No rate explains a concentration of zero or below: the answer is
  // nodata with one warning that says so, without a search that fails to
  // converge.
  for (const double concentration : {0.0, -5.0})
  {
    EXPECT_EQ(inverse(data, concentration, "Be10", "Braucher"), -9999);
    QelRecordedReport report;
    double zeroed = 1, unused = 0;
    data.predict_CRN_erosion_point(concentration, "Be10", 1, "Braucher", zeroed, unused, false, false, 5, 10, 0.9,
                                   1.7);
    ASSERT_EQ(report.warnings().size(), 1u) << report.text();
    EXPECT_EQ(report.warnings()[0].Text, "Warning: no erosion rate of a point explains the concentration " +
                                             qel_format_general(concentration, 6) +
                                             " atoms/g (a concentration must be above 0); the rate is nodata "
                                             "(-9999).\n");
  }
}

TEST(QelCosmoDataPoints, SoilSamplesAreAnalysedAtTheirCells)
{
  CosmoRun run(tilted_dem());
  write_shielded_run(run, {{"plain", 5, 5, "Be10", 200000, 5000},
                           {"soil", 8, 9, "Be10", 200000, 5000},
                           {"away", -1000, 0, "Be10", 200000, 5000}});
  qeltest::write_file(run.path() + "run_CRNSoilInfo.csv", "name,top,thickness,density\nsoil,0,20,1000\n");
  QelCosmoData data = run.load();
  QelRecordedReport guard;
  data.calculate_erosion_rates(3);
  EXPECT_TRUE(guard.has(QelReportChannel::Notice, "Got valid points, there are 2 of them."));
  EXPECT_TRUE(guard.has(QelReportChannel::Warning,
                        "Warning: sample away (line 4 of \"" + run.path() +
                            "run_CRNData.csv\"), at latitude 40 and longitude 10 (UTM easting "))
      << guard.text();
  EXPECT_TRUE(guard.has(QelReportChannel::Notice, "The updated self is: 20"));
  const auto& results = data.get_ErosionRateResults();
  ASSERT_EQ(results[0].size(), 5u);
  ASSERT_EQ(results[1].size(), 5u);
  EXPECT_TRUE(results[2].empty());
  const std::vector<QelBasinQuantities>& quantities = data.get_BasinQuantities();
  ASSERT_EQ(quantities.size(), 3u);
  EXPECT_DOUBLE_EQ(quantities[0].AverageShielding, 0.9f);
  EXPECT_DOUBLE_EQ(quantities[0].AverageSelfShielding, 1);
  EXPECT_NEAR(quantities[1].AverageSelfShielding, (160.0 / 20) * (1 - std::exp(-20.0 / 160)), 1e-12);
  // A point is its own outlet and centroid, on ground without relief; the
  // sample off the DEM keeps no quantities.
  for (const QelBasinQuantities& q : {quantities[0], quantities[1]})
  {
    EXPECT_EQ(q.BasinRelief, 0);
    EXPECT_EQ(q.AverageSnowShielding, 1);
    EXPECT_DOUBLE_EQ(q.AverageCombinedScaling, q.AverageShielding * q.AverageProdScaling);
    EXPECT_GT(q.OutletLatitude, 0);
    EXPECT_EQ(q.CentroidLatitude, q.OutletLatitude);
    EXPECT_GT(q.OutletPressure, 900);
    EXPECT_EQ(q.OutletEffectivePressure, q.OutletPressure);
    EXPECT_EQ(q.CentroidPressure, q.OutletPressure);
    EXPECT_EQ(q.CentroidEffectivePressure, q.OutletPressure);
  }
  // The sample that was not analysed has none of them.
  EXPECT_EQ(quantities[2].AverageProdScaling, QelBasinQuantities::NotComputed);
  EXPECT_EQ(quantities[2].OutletPressure, QelBasinQuantities::NotComputed);
  // The point inversion of the same inputs.
  const double scaling = quantities[1].AverageProdScaling;
  const std::vector<double> point =
      data.full_CRN_erosion_analysis_point(200000, "Be10", 5000, 1, "Braucher", 0, 20, 0.9f, scaling);
  EXPECT_DOUBLE_EQ(results[1][0], point[0]);
  // The soil layer slows the apparent rate less than its shielding hides production.
  EXPECT_LT(results[1][0], results[0][0]);
}

TEST(QelCosmoDataPoints, SamplesOfASouthernZoneAndOnItsBoundaryGetTheirUTMPositions)
{
  // A DEM in zone 33 south; one sample inside the zone, one on its eastern
  // boundary (18 degrees east). Each takes the easting of its northern mirror
  // and 10 000 000 m less the mirror's northing.
  qeltest::ScratchDir dir;
  qeltest::write_file(dir.file("samples.csv"),
                      "Sample_name,Latitude,Longitude,Nuclide,Concentration,Uncertainty,Standardisation\n"
                      "inside,-33.5,14.25,Be10,100000,5000,07KNSTD\n"
                      "boundary,-30,18,Be10,100000,5000,07KNSTD\n");
  QelRaster dem = qeltest::raster_of(2, 2, {1, 1, 1, 1}, -9999, 400000, 6300000, 10);
  dem.impose_georeferencing_UTM(33, "S");
  QelCosmoData data;
  {
    QelRecordedReport quiet;
    data.load_cosmogenic_data(dir.file("samples.csv"), "csv");
    data.convert_to_UTM(dem);
  }
  ASSERT_EQ(data.get_UTMEasting().size(), 2u);
  const QelCoordinateConverterLLandUTM converter;
  const double latitudes[2] = {33.5, 30};
  const double longitudes[2] = {14.25, 18};
  for (int i = 0; i < 2; ++i)
  {
    double northing = 0, easting = 0;
    QelRecordedReport quiet;
    converter.LLtoUTM_ForceZone(22, latitudes[i], longitudes[i], northing, easting, 33);
    EXPECT_NEAR(data.get_UTMEasting()[i], easting, 1e-6) << i;
    EXPECT_NEAR(data.get_UTMNorthing()[i], 10000000.0 - northing, 1e-6) << i;
  }
  // The boundary lies 3 degrees east of the central meridian (15 E): far east
  // of the false easting.
  EXPECT_GT(data.get_UTMEasting()[1], 780000.0);
}

TEST(QelCosmoDataPoints, SoilSampleWithoutAnErosionRateStopsTheRunNamingIt)
{
  // The rule of the basin analyses: a concentration is a finite number above 0.
  // Every sample is checked before any DEM is shielded: a sample off this DEM
  // may lie on a later one, and a stop leaves no shielding raster behind.
  const struct
  {
      double concentration;
      int row;
  } cases[] = {{0.0, 8}, {-3000.0, 8}, {0.0, -1000}};
  for (const auto& c : cases)
  {
    CosmoRun run(tilted_dem());
    run.write_samples({{"good", 5, 5, "Be10", 200000, 5000}, {"bad", c.row, 9, "Be10", c.concentration, 5000}});
    run.write_rasters(run.dem_name() + ",0,0,NULL\n");
    run.write_parameters("write_toposhield_raster: true\n");
    const qeltest::CommandResult result = qeltest::run_in_child([&] {
      QelCosmoData data = run.load();
      data.calculate_erosion_rates(3);
    });
    EXPECT_EQ(result.exit_status, 1) << c.concentration << " " << c.row;
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "\nFATAL ERROR: the sample bad has the concentration " +
                                      qel_format_general(c.concentration, 9) +
                                      " atoms/g; a concentration must be above 0.\n"))
        << result.standard_output;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "Starting topographic shielding")) << c.row;
    EXPECT_FALSE(qeltest::file_exists(run.dem_name() + "_SH.bil")) << c.row;
    EXPECT_FALSE(qeltest::file_exists(run.dem_name() + "_SH.hdr")) << c.row;
  }
}
