// What a cosmogenic basin hands on: the averages and effective pressures of
// outside calculators, the production, shielding, scaling and concentration
// rasters read back from their files, and the table of its nodes.
#include "CosmoBasinFixtures.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using cosmofix::Atmosphere;
using cosmofix::relative_difference;
using cosmofix::scheme;
using cosmofix::site_concentration;
using cosmofix::Valley;

// A 7 x 7 valley at about 45 N from 985 m to 1900 m, topographic
// shielding 0.9 + 0.01 col, one node of nodata elevation at (2,2).
struct Outputs
{
    // Members are built in the order of their declarations below, not of this list: the valley has
    // to exist before the basin cut from it and the copy of its DEM, so keep v ahead of basin and
    // elevation.
    Outputs() : v(7, 1000, 150, 5000000), basin(v.outlet_basin()), elevation(v.dem)
    {
      // The basin is already cut when the nodata goes in, so (2,2) stays one of its 26 nodes. That
      // leaves 25 nodes with values.
      elevation.set_data_element(2, 2, -9999);
      topographic = v.raster([](int, int col) { return 0.9f + 0.01f * col; });
      QelRecordedReport quiet;
      basin.populate_scaling_vectors(v.flow, elevation, topographic, atmosphere.path());
    }
    int row_of(std::size_t i) const { return v.flow.row_of_node(basin.get_BasinNodes()[i]); }
    int col_of(std::size_t i) const { return v.flow.col_of_node(basin.get_BasinNodes()[i]); }
    // Index i is a position both in BasinNodes and in the per-node vectors, which keep a -9999
    // entry for the nodata node. A sum taken without this check would include that -9999.
    bool valid(std::size_t i) const { return !(row_of(i) == 2 && col_of(i) == 2); }
    Atmosphere atmosphere;
    Valley v;
    QelCosmoBasin basin;
    QelRaster elevation;
    QelRaster topographic;
    qeltest::ScratchDir out;
};

// Attenuation below a depth d with 160 as the attenuation length: d = 20 gives exp(-0.125) =
// 0.8825.
double snow_factor(double d) { return d == 0 ? 1 : std::exp(-d / 160); }
// The mean of exp(-z / 160) for z from 0 to d; d = 80 gives 2 * (1 - exp(-0.5)) = 0.7869. At d = 0
// the formula would be infinity times zero, so the limit 1 is returned directly.
double self_factor(double d) { return d == 0 ? 1 : 160 / d * (1 - std::exp(-d / 160)); }

// ---- Calculator values ----

TEST(QelCosmoBasinCalculators, MeansOfTheValidNodesAndEffectivePressures)
{
  Outputs o;
  // Constant depths give each node the same two factors, so they can be taken out of the basin
  // means and checked on their own.
  o.basin.populate_snow_and_self_eff_depth_vectors(20.0, 80.0);
  QelRecordedReport quiet;
  const std::vector<double> values =
      o.basin.calculate_effective_pressures_for_calculators(o.elevation, o.v.flow, o.atmosphere.path());
  // The values are read by position: 0 and 1 are the mean production scaling and topographic
  // shielding, 2 the self factor, 3 the snow factor, 5 to 7 the outlet's latitude, pressure and
  // effective pressure, 8 to 10 the same three for the centroid, and 11 the combined shielding.
  // The assertion stops the test before a shorter vector is indexed.
  ASSERT_EQ(values.size(), 12u);
  double p = 0, t = 0, count = 0;
  for (std::size_t i = 0; i < o.basin.get_BasinNodes().size(); ++i)
    if (o.valid(i))
    {
      p += o.basin.get_production_scaling()[i];
      // The 25 shielding values sum to 23.26: five rows of 0.91 to 0.95 make 23.25, less 0.92 for
      // (2,2), plus 0.93 for the outlet. The mean is 0.9304.
      t += o.basin.get_topographic_shielding()[i];
      count += 1;
    }
  const double fs = snow_factor(20), fm = self_factor(80);
  EXPECT_DOUBLE_EQ(values[0], p / count);
  EXPECT_DOUBLE_EQ(values[1], t / count);
  EXPECT_DOUBLE_EQ(values[2], fm);
  EXPECT_DOUBLE_EQ(values[3], fs);
  // With constant factors the mean of the products equals the product of the means, here 0.9304 *
  // 0.8825 * 0.7869, about 0.646. The tolerance allows for rounding in a different order of
  // operations.
  EXPECT_NEAR(values[11], t / count * fs * fm, 1e-14);
  EXPECT_GT(values[4], 0);

  QelCRNParameters direct;
  direct.load_parameters_for_atmospheric_scaling(o.atmosphere.path());
  const QelCoordinateConverterLLandUTM converter;
  double lat = 0, lon = 0;
  // (6,3) is the outlet cell, and (3,3) further down is the centroid. The pressures are recomputed
  // from the DEM at those two cells, not taken from the basin.
  o.elevation.get_lat_and_long_locations(6, 3, lat, lon, converter);
  EXPECT_DOUBLE_EQ(values[5], lat);
  EXPECT_DOUBLE_EQ(values[6], direct.NCEPatm_2(lat, lon, o.elevation.get_data_element(6, 3)));
  o.elevation.get_lat_and_long_locations(3, 3, lat, lon, converter);
  EXPECT_DOUBLE_EQ(values[8], lat);
  EXPECT_DOUBLE_EQ(values[9], direct.NCEPatm_2(lat, lon, o.elevation.get_data_element(3, 3)));
  // The effective pressures give the calculators' scaling the basin's mean.
  for (const int k : {7, 10})
    EXPECT_NEAR(direct.stone2000sp(values[k - 2], values[k], 0.978), values[0], 1e-9) << k;
  // Production falls with pressure: the mean above the outlet needs less.
  EXPECT_LT(values[7], values[6]);
}

TEST(QelCosmoBasinCalculators, NestedMeansLeaveTheNodesOfKnownRateOut)
{
  Outputs o;
  // Rows 1 and 2 have known rates (and carry the nodata node).
  const QelRaster known = o.v.raster([](int row, int) { return row <= 2 ? 0.003f : -9999.0f; });
  // The recorder lives only inside the lambda, so it is gone before the child run below, whose
  // messages are checked on standard output.
  const std::vector<double> values = [&] {
    QelRecordedReport quiet;
    return o.basin.calculate_effective_pressures_for_calculators_nested(o.elevation, o.v.flow, o.atmosphere.path(),
                                                                        known);
  }();
  double p = 0, count = 0;
  for (std::size_t i = 0; i < o.basin.get_BasinNodes().size(); ++i)
    if (o.row_of(i) > 2)
    {
      p += o.basin.get_production_scaling()[i];
      count += 1;
    }
  // Rows 3 to 5 hold five nodes each and the outlet adds one: 16. The nodata node lies in an
  // excluded row, so the loop needs no separate check for it.
  EXPECT_EQ(count, 16);
  EXPECT_DOUBLE_EQ(values[0], p / count);

  // The mismatch ends the process with status 1, so the call runs in a child and the test itself
  // carries on. The output is compared whole, which also shows that nothing else is printed before
  // the exit.
  const qeltest::CommandResult child = qeltest::run_in_child([&] {
    o.basin.calculate_effective_pressures_for_calculators_nested(o.elevation, o.v.flow, o.atmosphere.path(),
                                                                 qeltest::raster_of(2, 2, {1, 1, 1, 1}));
  });
  EXPECT_EQ(child.exit_status, 1);
  EXPECT_EQ(child.standard_output, "QelCosmoBasin::calculate_effective_pressures_for_calculators_nested ERROR!\n"
                                   "The erosion raster and DEM are not the same dimesions.\n");
}

TEST(QelCosmoBasinCalculators, BasinWithoutValidNodesEndsWithNodataMeans)
{
  Outputs o;
  QelRecordedReport report;
  // This second call replaces the vectors filled by the fixture; with a DEM of nothing but nodata,
  // no node is left to average.
  o.basin.populate_scaling_vectors(o.v.flow, o.v.constant(-9999), o.topographic, o.atmosphere.path());
  report.clear();
  const std::vector<double> values =
      o.basin.calculate_effective_pressures_for_calculators(o.elevation, o.v.flow, o.atmosphere.path());
  // The listed slots are those that rest on the basin means, effective pressures included, since
  // there is no mean scaling left to match. Slots 2 and 3 turn to nodata as well, although no
  // depths were set.
  for (const int k : {0, 1, 2, 3, 4, 7, 10, 11})
    EXPECT_EQ(values[k], -9999) << k;
  // The outlet and centroid cells of the DEM passed here still have data.
  EXPECT_GT(values[6], 0);
  EXPECT_GT(values[5], 40);
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "its mean scaling and shielding is nodata (-9999)"))
      << report.text();
}

// ---- Rasters ----

TEST(QelCosmoBasinRasters, ProductionShieldingAndScalingRastersReadBack)
{
  Outputs o;
  QelRaster snow = o.v.raster([](int row, int col) { return 5.0f * row + col; });
  QelRecordedReport report;
  // A self depth of 0 gives a factor of 1, so the combined shielding is topographic shielding
  // times the snow factor. At (3,4) the snow depth is 19: 0.94 * exp(-19 / 160) = 0.835.
  o.basin.populate_snow_and_self_eff_depth_vectors(o.v.flow, snow, 0.0);
  const std::string base = o.out.file("basin");
  // Filling the depths from a raster and a constant reports a notice of its own, which would
  // otherwise end up in the text compared below.
  report.clear();
  o.basin.print_scaling_and_shielding_rasters(base, o.v.flow);
  // The basin's own notices, one before each raster (the lines of the raster
  // writer aside); the rasters are read back below.
  std::string printed;
  for (const QelReportMessage& message : report.messages())
    if (message.Text.rfind("The filename is ", 0) != 0)
    {
      EXPECT_EQ(message.Channel, QelReportChannel::Notice) << message.Text;
      printed += message.Text;
    }
  EXPECT_EQ(printed,
            "Printing production raster\nPrinting CombinedShielding raster\nPrinting CombinedSscaling raster\n");
  const QelRaster production(base + "_PROD", "bil", QelRasterReading()),
      shielding(base + "_CSHIELD", "bil", QelRasterReading()), scaling(base + "_CSCALE", "bil", QelRasterReading());
  const QelRaster returned = o.basin.get_combined_scaling_raster("unused", o.v.flow);
  qeltest::expect_same_header(production, o.v.dem);
  // The expected grids start as nodata in all 49 cells and only valid basin nodes are painted, so
  // the comparison also covers cells off the basin and the node at (2,2).
  std::vector<float> painted(49, -9999), painted_shielding(49, -9999), painted_scaling(49, -9999);
  for (std::size_t i = 0; i < o.basin.get_BasinNodes().size(); ++i)
  {
    if (!o.valid(i))
      continue;
    // Cells are stored row by row, seven to a row: the outlet (6,3) is cell 45.
    const int cell = o.row_of(i) * 7 + o.col_of(i);
    const double t = o.basin.get_topographic_shielding()[i], p = o.basin.get_production_scaling()[i];
    const double fs = snow_factor(snow.get_data_element(o.row_of(i), o.col_of(i)));
    // The products are formed in double and rounded to float once, at the end. The exact
    // comparisons below depend on that order.
    painted[cell] = static_cast<float>(p);
    painted_shielding[cell] = static_cast<float>(t * fs);
    painted_scaling[cell] = static_cast<float>(p * t * fs);
  }
  EXPECT_EQ(qeltest::cells(production), painted);
  EXPECT_EQ(qeltest::cells(shielding), painted_shielding);
  EXPECT_EQ(qeltest::cells(scaling), painted_scaling);
  EXPECT_EQ(qeltest::cells(returned), painted_scaling);
}

TEST(QelCosmoBasinRasters, WithoutDepthsTheCombinedShieldingIsTheTopographicShielding)
{
  Outputs o;
  const std::string base = o.out.file("plain");
  {
    QelRecordedReport quiet;
    o.basin.print_scaling_and_shielding_rasters(base, o.v.flow);
  }
  const QelRaster shielding(base + "_CSHIELD", "bil", QelRasterReading());
  // No depth vectors were filled, so both factors count as 1 and the cells must equal the input
  // raster exactly.
  for (std::size_t i = 0; i < o.basin.get_BasinNodes().size(); ++i)
    EXPECT_EQ(shielding.get_data_element(o.row_of(i), o.col_of(i)),
              o.valid(i) ? o.topographic.get_data_element(o.row_of(i), o.col_of(i)) : -9999.0f);
}

TEST(QelCosmoBasinRasters, ConcentrationRasterIsEachNodesParticleAndAveragesToTheForwardModel)
{
  Outputs o;
  o.basin.populate_snow_and_self_eff_depth_vectors(o.v.flow, 12.0, o.v.raster([](int row, int) { return 10.0f * row; }));
  const double E = 0.004;
  for (const char* nuclide : {"Al26", "Ne21"})
  {
    const std::string base = o.out.file(nuclide);
    QelRecordedReport report;
    o.basin.print_CRN_conc_raster(base, E, nuclide, "Schaller", o.v.flow);
    // Any name that is not recognised falls back to 10Be, so the Ne21 pass must give 10Be
    // concentrations and the warning, and the Al26 pass neither.
    const bool be = std::string(nuclide) != "Al26";
    EXPECT_EQ(report.has(QelReportChannel::Warning,
                         "QelBasin line 1583, You didn't choose a valid nuclide. Defaulting to 10Be.\n"),
              be);
    EXPECT_FALSE(report.has(QelReportChannel::Notice, "You didn't choose a valid nuclide"));
    const QelRaster concentration(base + "_CONC", "bil", QelRasterReading());
    double sum = 0, count = 0;
    for (std::size_t i = 0; i < o.basin.get_BasinNodes().size(); ++i)
    {
      const float cell = concentration.get_data_element(o.row_of(i), o.col_of(i));
      if (!o.valid(i))
      {
        EXPECT_EQ(cell, -9999);
        continue;
      }
      const double S = o.basin.get_topographic_shielding()[i] * o.basin.get_production_scaling()[i];
      // The last two arguments are the snow depth and the snow plus self depth of the node: 12 and
      // 42 in row 3.
      const double expected = site_concentration(be, E, scheme("Schaller"), S, 12, 12 + 10.0 * o.row_of(i));
      EXPECT_FLOAT_EQ(cell, static_cast<float>(expected));
      // The double is summed, not the float cell, because float rounding would swamp the 1e-12
      // comparison with the forward model.
      sum += expected;
      count += 1;
    }
    double u = 0, a = 0;
    const double mean = o.basin.predict_mean_CRN_conc_with_snow_and_self(E, be ? "Be10" : "Al26", 1, "Schaller",
                                                                         false, u, a, false, false);
    EXPECT_LT(relative_difference(mean, sum / count), 1e-12);
  }
}

TEST(QelCosmoBasinRasters, ConcentrationRasterOfANodataRateIsNodata)
{
  const Outputs o;
  const std::string base = o.out.file("failed");
  QelRecordedReport report;
  o.basin.print_CRN_conc_raster(base, -9999, "Be10", "Braucher", o.v.flow);
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "is nodata, and so is every cell of its concentration raster.\n"))
      << report.text();
  // Basin cells are nodata here too, not just those outside it.
  EXPECT_EQ(qeltest::cells(QelRaster(base + "_CONC", "bil", QelRasterReading())), std::vector<float>(49, -9999));
}

// ---- The node table ----

TEST(QelCosmoBasinTable, OneLinePerNodeWithElevationNumberedByPosition)
{
  Outputs o;
  QelCosmoBasin fresh = o.v.outlet_basin();
  QelRecordedReport report;
  // The directory and the name are simply joined, so the directory has to end in a slash.
  fresh.print_particle_csv(o.out.path() + "/", "nodes", o.v.flow, o.elevation, o.topographic, o.atmosphere.path());
  // The fresh basin had no scaling vectors: the table fills them first.
  EXPECT_TRUE(report.has(QelReportChannel::Notice,
                         "QelCosmoBasin Line 1119, printing node info to csv but am getting shielding first.\n"));
  EXPECT_EQ(fresh.get_production_scaling(), o.basin.get_production_scaling());

  const std::vector<std::string> lines = qeltest::file_lines(o.out.file("nodes.csv"));
  ASSERT_EQ(lines.size(), o.basin.get_BasinNodes().size());  // header + every node but one
  EXPECT_EQ(lines[0], "fID,Easting,Northing,Latitude,Longitude,Elevation,Pressure,TopoShield,Production_scaling,Snowshield");
  QelCRNParameters direct;
  direct.load_parameters_for_atmospheric_scaling(o.atmosphere.path());
  const QelCoordinateConverterLLandUTM converter;
  // The line index starts past the header and advances for valid nodes only, while fID is the
  // position in BasinNodes plus one. A skipped node therefore leaves a gap in the fIDs: if it sat
  // at position 10, fID 11 would be missing.
  std::size_t line = 1;
  for (std::size_t i = 0; i < o.basin.get_BasinNodes().size(); ++i)
  {
    if (!o.valid(i))
      continue;
    const std::vector<std::string> fields = qeltest::fields_of(lines[line++]);
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[0], std::to_string(i + 1));
    double x = 0, y = 0, lat = 0, lon = 0;
    o.elevation.get_x_and_y_locations(o.row_of(i), o.col_of(i), x, y);
    o.elevation.get_lat_and_long_locations(o.row_of(i), o.col_of(i), lat, lon, converter);
    EXPECT_EQ(std::stod(fields[1]), x);
    EXPECT_EQ(std::stod(fields[2]), y);
    EXPECT_NEAR(std::stod(fields[3]), lat, 1e-7);
    EXPECT_NEAR(std::stod(fields[4]), lon, 1e-7);
    const float z = o.elevation.get_data_element(o.row_of(i), o.col_of(i));
    EXPECT_EQ(std::stof(fields[5]), z);
    // The table holds rounded decimals, so computed columns are compared within 1e-7, whereas
    // coordinates and elevation must read back exactly.
    EXPECT_LT(relative_difference(std::stod(fields[6]), direct.NCEPatm_2(lat, lon, z)), 1e-7);
    EXPECT_LT(relative_difference(std::stod(fields[7]), o.basin.get_topographic_shielding()[i]), 1e-7);
    EXPECT_LT(relative_difference(std::stod(fields[8]), o.basin.get_production_scaling()[i]), 1e-7);
    // No snow raster is passed, and the scaling step then sets snow shielding to 1 at valid nodes.
    EXPECT_EQ(fields[9], "1");
  }
  // Confirms that no line is left over after the last valid node.
  EXPECT_EQ(line, lines.size());
}
}  // namespace
