// qelmo-cosmo-tool step by step, each key set away from its default where a
// wrong unit, a swapped argument or a dropped factor would change what the
// program writes, and every result checked by value: against the curves and
// nuclide formulas written out here, against hand sums on the valley of the
// program suites, or against the same quantity reached another way.
#include "cosmo/QelCRNParameters.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"
#include "AtmosphereFixture.hpp"
#include "ProgramTables.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

using qeltest::bil_cells;
using qeltest::has_line;
using qeltest::read_table;
using qeltest::ScratchDir;
using qeltest::Table;
using qeltest::write_utm_bil;

namespace
{
const char* const kProgram = "qelmo-cosmo-tool";
const float kNoData = -9999.0f;

qeltest::CommandResult run_in(const ScratchDir& dir, const std::string& switches)
{
  return qeltest::run_program_on_driver(kProgram, dir, qeltest::scratch_driver_lines(dir, switches), " </dev/null");
}

// The valley of the program suites as "dem" (30 rows of 21 cells of 10 m,
// its floor down the centre column from 129 m to 100 m at the southern
// edge, hillsides 5 m a cell above it) with a uniform standard atmosphere in
// the working directory.
struct Valley
{
    ScratchDir dir;
    Valley()
    {
      qeltest::write_valley_dem(dir.file("dem"));
      qeltest::write_standard_atmosphere(dir.path() + "/");
    }
    qeltest::CommandResult run(const std::string& switches) const { return run_in(dir, switches); }
    std::vector<float> raster(const std::string& name) const { return bil_cells(dir.file(name)); }
    QelRaster dem() const { return QelRaster(dir.file("dem"), "bil", QelRasterReading()); }
    // A raster on the valley's grid, `value(row, col)` in every cell.
    void write_raster(const std::string& name, const std::function<float(int, int)>& value) const
    {
      std::vector<float> cells;
      for (int row = 0; row < qeltest::kValleyRows; ++row)
        for (int col = 0; col < qeltest::kValleyCols; ++col)
          cells.push_back(value(row, col));
      write_utm_bil(dir.file(name), qeltest::kValleyRows, qeltest::kValleyCols, cells);
    }
};

std::size_t cell_of(int row, int col) { return static_cast<std::size_t>(row * qeltest::kValleyCols + col); }

// The number printed after `label` in `output`.
double printed_after(const std::string& output, const std::string& label)
{
  const std::size_t at = output.find(label);
  EXPECT_NE(at, std::string::npos) << label << "\n" << output;
  return at == std::string::npos ? std::nan("") : std::stod(output.substr(at + label.size()));
}

// ---------------------------------------------------------------------------
// The nuclide formulas, written out from the production profile
//   P(z) = S_t P0 sum_i F_i exp(-z / Gamma_i)
// of a site whose production scaling and shielding S has been folded into
// the fractions F_i by the library's parameter set.
// ---------------------------------------------------------------------------

struct Profile
{
    std::array<double, 4> F{}, Gamma{};
    double lambda = 0, P0 = 0, S_t = 1;
};

// The profile of `nuclide` ("Be10", "Al26" or "C14") under the muon scheme
// at the scaling S.
Profile profile_of(const std::string& nuclide, const std::string& scheme, double S)
{
  QelCRNParameters p;
  {
    QelRecordedReport quiet;
    p.reset_scaling(scheme);
    p.scale_F_values(S, {nuclide == "Be10", nuclide == "Al26", false, nuclide == "C14"});
  }
  Profile profile;
  profile.Gamma = p.Gamma;
  profile.S_t = p.S_t;
  if (nuclide == "Be10")
  {
    profile.F = p.F_10Be;
    profile.lambda = p.lambda_10Be;
    profile.P0 = p.P0_10Be;
  }
  else if (nuclide == "Al26")
  {
    profile.F = p.F_26Al;
    profile.lambda = p.lambda_26Al;
    profile.P0 = p.P0_26Al;
  }
  else
  {
    profile.F = p.F_14C;
    profile.lambda = p.lambda_14C;
    profile.P0 = p.P0_14C;
  }
  return profile;
}

// Steady state at effective depth d (g/cm^2) under the effective erosion rate
// E (g/cm^2/yr): each pathway gathers F Gamma exp(-d / Gamma) / (Gamma lambda + E).
double steady_state(const Profile& p, double E, double d)
{
  double sum = 0;
  for (int i = 0; i < 4; ++i)
    sum += p.F[i] * p.Gamma[i] * std::exp(-d / p.Gamma[i]) / (p.Gamma[i] * p.lambda + E);
  return p.S_t * p.P0 * sum;
}

// t years after the rate changed from E_old to E_new, at depth d: the
// particle lay at d + E_new t then, holding the old steady state there, which
// has decayed since; to it adds what the rising particle has gathered,
// integral_0^t P(d + E_new (t - s)) exp(-lambda s) ds.
double after_step_change(const Profile& p, double E_old, double E_new, double t, double d)
{
  double sum = 0;
  const double decay = std::exp(-p.lambda * t);
  for (int i = 0; i < 4; ++i)
  {
    const double G = p.Gamma[i];
    const double then = std::exp(-(d + E_new * t) / G);
    sum += p.F[i] * G * (decay * then / (G * p.lambda + E_old) + (std::exp(-d / G) - decay * then) / (G * p.lambda + E_new));
  }
  return p.S_t * p.P0 * sum;
}

// The mean of f over [top, bottom] by Simpson's rule.
double depth_mean(const std::function<double(double)>& f, double top, double bottom)
{
  const int n = 400;
  const double h = (bottom - top) / n;
  double sum = f(top) + f(bottom);
  for (int k = 1; k < n; ++k)
    sum += f(top + k * h) * (k % 2 == 1 ? 4 : 2);
  return sum * h / 3 / (bottom - top);
}
}  // namespace

// ---------------------------------------------------------------------------
// Snow shielding
// ---------------------------------------------------------------------------

TEST(QelCosmoToolSnowValues, EveryKeyOfBothCurvesAwayFromItsDefault)
{
  // One row of elevations either side of the peaks chosen below.
  const std::vector<float> z = {200, 700, 1000, 1300, 1800, 2500};
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), 1, 6, z);

  // Bilinear: 0.02 g/cm^2 per m up to 40 g/cm^2 at 1000 m, then 0.05 per m
  // down, never below 0.
  ASSERT_EQ(run_in(dir, "calculate_snow_shielding: true\nsnow_SlopeAscend: 0.02\nsnow_SlopeDescend: -0.05\n"
                        "snow_PeakElevation: 1000\nsnow_PeakSnowpack: 40\n")
                .exit_status,
            0);
  const std::vector<float> bilinear = bil_cells(dir.file("run_SnowBL"));
  const std::vector<float> expected = {24, 34, 40, 25, 0, 0};
  ASSERT_EQ(bilinear.size(), expected.size());
  for (std::size_t i = 0; i < z.size(); ++i)
    EXPECT_NEAR(bilinear[i], expected[i], 1e-4) << z[i];

  // Richards: A (1 + v e^(K (lambda - z)))^(-1/v), K = (mu / A) (1 + v)^(1/v + 1),
  // with A = 50, v = 2, lambda = 1200 and mu = 0.1: A far above lambda.
  ASSERT_EQ(run_in(dir, "calculate_snow_shielding: true\nsnowpack_method: Richards\nsnow_PeakSnowpack: 50\n"
                        "snow_v: 2\nsnow_lambda: 1200\nsnow_MaximumSlope: 0.1\n")
                .exit_status,
            0);
  const std::vector<float> richards = bil_cells(dir.file("run_SnowBL"));
  const double A = 50, v = 2, lambda = 1200, mu = 0.1;
  const double K = mu / A * std::pow(1 + v, 1 / v + 1);
  for (std::size_t i = 0; i < z.size(); ++i)
    EXPECT_NEAR(richards[i], A * std::pow(1 + v * std::exp(K * (lambda - z[i])), -1 / v), 1e-3) << z[i];
  EXPECT_NEAR(richards[5], 50, 1e-3);
}

// ---------------------------------------------------------------------------
// The nuclide test benches
// ---------------------------------------------------------------------------

TEST(QelCosmoToolBenchValues, AdjustmentTableFollowsTheStepChangeFormulaForItsKeys)
{
  // A slowing from 0.004 to 0.001 g/cm^2/yr at a site of scaling 0.7 under
  // the Schaller muons, over 50000 years: rows 100 years apart.
  Valley valley;
  const auto result = valley.run("CRN_adjustment_timeseries: true\neffective_erosion_rate: 0.004\n"
                                 "effective_erosion_rate_new: 0.001\ntotal_shielding_test: 0.7\n"
                                 "transient_CRN_response_end_time: 50000\nmuon_scheme_for_prediction: Schaller\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table table = read_table(valley.dir.file("CRN_adjustment_data_out.csv"));
  ASSERT_EQ(table.rows.size(), 501u);
  const double E_old = 0.004, E_new = 0.001;
  const struct
  {
      const char* nuclide;
      const char* column;
  } nuclides[] = {{"Be10", "10Be"}, {"Al26", "26Al"}, {"C14", "14C"}};
  for (const auto& n : nuclides)
  {
    SCOPED_TRACE(n.nuclide);
    const Profile p = profile_of(n.nuclide, "Schaller", 0.7);
    const double C_old = steady_state(p, E_old, 0), C_new = steady_state(p, E_new, 0);
    for (std::size_t row : {std::size_t(0), std::size_t(1), std::size_t(37), std::size_t(250), std::size_t(500)})
    {
      const double t = 100.0 * static_cast<double>(row);
      ASSERT_NEAR(table.number(row, "time"), t, 1e-6 * t + 1e-9) << row;
      const double C = after_step_change(p, E_old, E_new, t, 0);
      EXPECT_NEAR(table.number(row, std::string("conc_") + n.column), C, 1e-5 * C) << row;
      EXPECT_NEAR(table.number(row, std::string("normalised_conc_") + n.column), (C - C_old) / (C_new - C_old), 1e-5)
          << row;
    }
    // The old steady state inverts to the old rate.
    EXPECT_NEAR(table.number(0, std::string("app_eros_") + n.column), E_old, 1e-5 * E_old);
  }
  // The ratio columns are the quotients of the rate columns.
  for (std::size_t row : {std::size_t(0), std::size_t(20), std::size_t(500)})
  {
    const double c14 = table.number(row, "app_eros_14C");
    EXPECT_NEAR(table.number(row, "app_eros_ratio_14C_10Be"), c14 / table.number(row, "app_eros_10Be"), 1e-5) << row;
    EXPECT_NEAR(table.number(row, "app_eros_ratio_14C_26Al"), c14 / table.number(row, "app_eros_26Al"), 1e-5) << row;
  }
}

TEST(QelCosmoToolBenchValues, ColumnCalculatorStepChangesAtTheirDepthsTimesAndNuclides)
{
  Valley valley;
  // A particle 30 g/cm^2 down, 5000 years after a tenfold speed-up, of 26Al
  // under the Granger muons at a scaling of 0.9.
  auto result = valley.run("transient_column_calculator: true\ncolumn_mode: step_change\n"
                           "nuclide_for_prediction: Al26\nmuon_scheme_for_prediction: Granger\n"
                           "total_shielding_test: 0.9\ntransient_effective_depth_test: 30\n"
                           "effective_erosion_rate: 0.002\neffective_erosion_rate_new: 0.02\ntime_since_step: 5000\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "The nuclide is Al26"));
  EXPECT_TRUE(has_line(result.standard_output, "The time since the step is: 5000"));
  const double C = after_step_change(profile_of("Al26", "Granger", 0.9), 0.002, 0.02, 5000, 30);
  EXPECT_NEAR(printed_after(result.standard_output, " The concentration is: "), C, 2e-5 * C);

  // The mean from 10 to 60 g/cm^2 below the surface of 14C under the
  // Braucher muons, 3000 years after a slowing from 0.005 to 0.0008.
  result = valley.run("transient_column_calculator: true\ncolumn_mode: step_change_depth_integrated\n"
                      "nuclide_for_prediction: C14\nmuon_scheme_for_prediction: Braucher\ntotal_shielding_test: 0.6\n"
                      "transient_effective_depth_test_top: 10\ntransient_effective_depth_test_bottom: 60\n"
                      "effective_erosion_rate: 0.005\neffective_erosion_rate_new: 0.0008\ntime_since_step: 3000\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "The top and  bottom effective depths are: 10, 60"));
  const Profile carbon = profile_of("C14", "Braucher", 0.6);
  const double mean =
      depth_mean([&](double d) { return after_step_change(carbon, 0.005, 0.0008, 3000, d); }, 10, 60);
  EXPECT_NEAR(printed_after(result.standard_output, " The concentration is: "), mean, 2e-5 * mean);
}

TEST(QelCosmoToolBenchValues, TransientColumnUnderASteadyHistoryIsTheSteadyStateOfItsSite)
{
  // Sea-level pressure that varies with latitude and longitude, so that the
  // site's position and elevation each change its production.
  Valley valley;
  qeltest::write_atmosphere_grids(
      valley.dir.path() + "/",
      [](double latitude, double longitude) {
        return 1000.0 + 0.3 * latitude + 8.0 * std::sin(longitude * 3.14159265358979 / 180);
      },
      [](double latitude, double) { return 25.0 - 0.4 * std::fabs(latitude); });
  qeltest::write_file(valley.dir.file("history.csv"), "time,rate,removal\n1000,0.0002,0\n-9999,0.0002,0\n");
  const auto result = valley.run("transient_column_calculator: true\ncolumn_mode: full_transient\n"
                                 "transient_history_file: history.csv\ntransient_particle_data_file: column\n"
                                 "transient_column_n_samples: 4\ntransient_column_sample_spacing: 0.25\n"
                                 "transient_column_latitude: 45\ntransient_column_longitude: 10\n"
                                 "transient_column_elevation: 1500\nmuon_scheme_for_prediction: Schaller\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;

  QelCRNParameters site;
  double S = 0;
  {
    QelRecordedReport quiet;
    site.load_parameters_for_atmospheric_scaling(valley.dir.path() + "/");
    site.set_CRONUS_data_maps();
    S = site.stone2000sp(45, site.NCEPatm_2(45, 10, 1500), 1);
  }
  ASSERT_GT(S, 2);  // 1500 m up at 45 degrees
  // 0.2 mm/yr of rock of 2650 kg/m^3 is 0.053 g/cm^2/yr.
  const double E = 0.0002 * 2650 * 0.1;
  const Table column = read_table(valley.dir.file("column.csv"));
  ASSERT_EQ(column.rows.size(), 4u);
  const char* const columns[] = {" C_10Be", " C_26Al", " C_14C"};
  const char* const nuclides[] = {"Be10", "Al26", "C14"};
  for (std::size_t i = 0; i < 4; ++i)
  {
    EXPECT_NEAR(column.number(i, "depth"), 0.25 * static_cast<double>(i), 1e-5) << i;
    const double d = 0.25 * static_cast<double>(i) * 2650 * 0.1;
    EXPECT_NEAR(column.number(i, "effective_depth"), d, 1e-3) << i;
    for (int k = 0; k < 3; ++k)
    {
      const double C = steady_state(profile_of(nuclides[k], "Schaller", S), E, d);
      EXPECT_NEAR(column.number(i, columns[k]), C, 2e-5 * C) << i << nuclides[k];
    }
  }
}

// ---------------------------------------------------------------------------
// Concentrations over the DEM
// ---------------------------------------------------------------------------

namespace
{
// The steady state of a cell shielded by snow over its top `snow` g/cm^2
// and mixed over `self` g/cm^2 of rock below: the mean over that depth, or
// the value at the snow's depth without self shielding.
double shielded_steady_state(const Profile& p, double E, double snow, double self)
{
  if (self == 0)
    return steady_state(p, E, snow);
  return depth_mean([&](double d) { return steady_state(p, E, d); }, snow, snow + self);
}
}  // namespace

TEST(QelCosmoToolConcentrationValues, ShieldingErosionNuclideAndMuonKeysOfTheSteadyStateRaster)
{
  // A production scaling of 1.6 read from a raster, and a topographic
  // shielding that falls from west to east: the scaling of a cell is their
  // product.
  Valley valley;
  valley.write_raster("dem_P", [](int, int) { return 1.6f; });
  valley.write_raster("topo", [](int, int col) { return 0.95f - 0.01f * static_cast<float>(col); });
  valley.write_raster("self", [](int row, int) { return 10.0f * static_cast<float>(row % 7); });
  valley.write_raster("snow", [](int, int col) { return 2.0f * static_cast<float>(col % 5); });
  valley.write_raster("erosion", [](int row, int) { return 0.001f + 0.0002f * static_cast<float>(row); });
  const std::string loaded = "calculate_CRN_concentration_raster: true\nload_production_raster: true\n"
                             "production_raster_suffix: _P\ntopographic_shielding_raster_prefix: topo\n";
  const struct
  {
      const char* label;
      std::string keys;
      const char* nuclide;
      const char* scheme;
      std::function<double(int, int)> erosion, snow, self;
  } cases[] = {
      {"constant depths and rate", "self_shield_eff_thickness: 40\nsnow_shield_eff_thickness: 15\n"
       "effective_erosion_rate: 0.003\nnuclide_for_prediction: Al26\nmuon_scheme_for_prediction: Schaller\n",
       "Al26", "Schaller", [](int, int) { return 0.003; }, [](int, int) { return 15.0; },
       [](int, int) { return 40.0; }},
      {"rasters of depths and rates",
       "self_shielding_raster_prefix: self\nsnow_shielding_raster_prefix: snow\n"
       "background_erosion_rate_raster_prefix: erosion\nnuclide_for_prediction: C14\n"
       "muon_scheme_for_prediction: Granger\n",
       "C14", "Granger", [](int row, int) { return 0.001f + 0.0002f * static_cast<float>(row); },
       [](int, int col) { return 2.0 * (col % 5); }, [](int row, int) { return 10.0 * (row % 7); }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    const auto result = valley.run(loaded + c.keys);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> concentration = valley.raster("run_CONC");
    for (int row = 0; row < qeltest::kValleyRows; row += 3)
      for (int col = 0; col < qeltest::kValleyCols; col += 2)
      {
        const double S = static_cast<double>(1.6f * (0.95f - 0.01f * static_cast<float>(col)));
        const double C = shielded_steady_state(profile_of(c.nuclide, c.scheme, S), c.erosion(row, col),
                                               c.snow(row, col), c.self(row, col));
        EXPECT_NEAR(concentration[cell_of(row, col)], C, 2e-5 * C) << row << " " << col;
      }
  }
}

TEST(QelCosmoToolConcentrationValues, StepChangeRasterTakesItsRatesInMetresAtTheRockDensity)
{
  // West of the floor the old rate and no step; from the floor east the new
  // rate, reached 100 years a row (plus 50) ago. Rates in m/yr at a rock
  // density of 2000 kg/m^3: 0.2 mm/yr is 0.04 g/cm^2/yr.
  Valley valley;
  valley.write_raster("dem_P", [](int, int) { return 1.3f; });
  valley.write_raster("topo", [](int, int) { return 0.9f; });
  valley.write_raster("rates", [](int, int col) { return col < qeltest::kValleyCentre ? 0.0003f : 0.0009f; });
  valley.write_raster("times", [](int row, int col) {
    return col < qeltest::kValleyCentre ? 0.0f : 100.0f * static_cast<float>(row) + 50.0f;
  });
  const auto result = valley.run(
      "calculate_CRN_concentration_raster: true\ncalculate_step_change_CRN_concentration_raster: true\n"
      "load_production_raster: true\nproduction_raster_suffix: _P\ntopographic_shielding_raster_prefix: topo\n"
      "background_erosion_rate_raster_prefix: rates\ntime_since_change_raster_prefix: times\n"
      "step_change_uplift_old: 0.0002\nstep_change_uplift_new: 0.0009\nrock_density_kg_m3: 2000\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> concentration = valley.raster("run_CONC");
  const Profile p = profile_of("Be10", "BraucherBorchers", static_cast<double>(0.9f * 1.3f));
  for (int row = 0; row < qeltest::kValleyRows; row += 4)
    for (int col = 0; col < qeltest::kValleyCols; col += 3)
    {
      const double C = col < qeltest::kValleyCentre
                           ? steady_state(p, 0.0003 * 200, 0)
                           : after_step_change(p, 0.0002 * 200, 0.0009 * 200, 100.0 * row + 50, 0);
      EXPECT_NEAR(concentration[cell_of(row, col)], C, 2e-5 * C) << row << " " << col;
    }
}

// ---------------------------------------------------------------------------
// Accumulated concentrations and erosion rates from concentrations
// ---------------------------------------------------------------------------

namespace
{
// The cells upslope of (row, col) on the valley, itself included: a floor
// cell gathers every cell of its own and the rows above, a hillside cell
// the cells of its row farther from the floor on its side.
std::vector<std::size_t> valley_catchment(int row, int col)
{
  std::vector<std::size_t> cells;
  const int centre = qeltest::kValleyCentre;
  for (int r = 0; r < qeltest::kValleyRows; ++r)
    for (int c = 0; c < qeltest::kValleyCols; ++c)
    {
      const bool upslope = col == centre ? r <= row
                                         : r == row && (c - centre) * (col - centre) > 0 &&
                                               std::abs(c - centre) >= std::abs(col - centre);
      if (upslope)
        cells.push_back(cell_of(r, c));
    }
  return cells;
}

float concentration_cell(int row, int col) { return 100000.0f + 2000.0f * row + 300.0f * col; }
float erosion_cell(int, int col) { return 0.002f + 0.0005f * static_cast<float>(col); }
}  // namespace

TEST(QelCosmoToolAccumulationValues, CatchmentMixesAreWeightedByTheErosionRateUnderTheirNames)
{
  Valley valley;
  valley.write_raster("conc", concentration_cell);
  valley.write_raster("erosion", erosion_cell);
  // The rates in m/yr, turned into g/cm^2/yr at 2000 kg/m^3 (x 200); the
  // mixes do not change with the unit, the mean rates do.
  const auto result = valley.run(
      "calculate_accumulated_CRN_concentration: true\ncosmo_concentration_raster_prefix: conc\n"
      "background_erosion_rate_raster_prefix: erosion\nconvert_units_when_input_erosion_in_m_yr: true\n"
      "rock_density_kg_m3: 2000\ncalculate_average_erosion_from_erosion_raster: true\n"
      "cosmo_accumulated_concentration_raster_prefix: mixed\nprint_outlet_accumulated_concentration: true\n"
      "cosmo_accumulated_concentration_points_fname: outlets.csv\nconcentration_column_name: Al26_CONC\n"
      "sample_accumulated_conc_in_channels: true\nthreshold_pixels_for_sampling: 100\n"
      "thinning_factor_for_sampling: 3\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> mixed = valley.raster("mixed");
  const std::vector<float> mean_rate = valley.raster("run_AVGEROS");
  EXPECT_FALSE(qeltest::file_exists(valley.dir.file("run_ACCCONC.bil")));
  const std::vector<float> C = qeltest::bil_cells(valley.dir.file("conc"));
  const std::vector<float> E = qeltest::bil_cells(valley.dir.file("erosion"));
  std::vector<double> expected(C.size());
  for (int row = 0; row < qeltest::kValleyRows; ++row)
    for (int col = 0; col < qeltest::kValleyCols; ++col)
    {
      double atoms = 0, flux = 0, rate = 0;
      const std::vector<std::size_t> catchment = valley_catchment(row, col);
      for (std::size_t cell : catchment)
      {
        atoms += static_cast<double>(C[cell]) * E[cell];
        flux += E[cell];
        rate += E[cell] * 200.0;
      }
      const std::size_t cell = cell_of(row, col);
      expected[cell] = atoms / flux;
      EXPECT_NEAR(mixed[cell], expected[cell], 1e-6 * expected[cell]) << row << " " << col;
      const double mean = rate / static_cast<double>(catchment.size());
      EXPECT_NEAR(mean_rate[cell], mean, 1e-5 * mean) << row << " " << col;
    }

  // The one outlet of the valley, under its own name and column.
  const Table outlets = read_table(valley.dir.file("outlets.csv"));
  ASSERT_EQ(outlets.rows.size(), 1u);
  const std::size_t outlet = cell_of(qeltest::kValleyRows - 1, qeltest::kValleyCentre);
  EXPECT_NEAR(outlets.number(0, "Al26_CONC"), expected[outlet], 1e-5 * expected[outlet]);

  // Channels start where the floor gathers 100 cells (row 4: 105), and every
  // third of their 26 nodes is sampled, from the source down.
  const Table sampled = read_table(valley.dir.file("run_SAMPLED_CN.csv"));
  ASSERT_EQ(sampled.header, (std::vector<std::string>{"latitude", "longitude", "Al26_CONC"}));
  ASSERT_EQ(sampled.rows.size(), 9u);
  const QelRaster dem = valley.dem();
  QelCoordinateConverterLLandUTM converter;
  for (std::size_t i = 0; i < sampled.rows.size(); ++i)
  {
    const int row = 4 + 3 * static_cast<int>(i);
    double latitude = 0, longitude = 0;
    dem.get_lat_and_long_locations(row, qeltest::kValleyCentre, latitude, longitude, converter);
    EXPECT_NEAR(sampled.number(i, "latitude"), latitude, 1e-6) << i;
    EXPECT_NEAR(sampled.number(i, "longitude"), longitude, 1e-6) << i;
    const double value = expected[cell_of(row, qeltest::kValleyCentre)];
    EXPECT_NEAR(sampled.number(i, "Al26_CONC"), value, 1e-5 * value) << i;
  }
}

TEST(QelCosmoToolErosionRateValues, ShieldedSamplesInvertToTheRateOfTheirForwardModel)
{
  // Every cell has the scaling 1.5 x 0.9, 15 g/cm^2 of snow and 40 of self
  // shielding, given as constants or as rasters: a sample carrying the
  // shielded steady state of the nuclide at 0.004 g/cm^2/yr under the muon
  // scheme inverts to that rate, whose rate in mm/yr is taken at a rock
  // density of 2000 kg/m^3.
  Valley valley;
  valley.write_raster("dem_P", [](int, int) { return 1.5f; });
  valley.write_raster("topo", [](int, int) { return 0.9f; });
  valley.write_raster("self", [](int, int) { return 40.0f; });
  valley.write_raster("snow", [](int, int) { return 15.0f; });
  const QelRaster dem = valley.dem();
  QelCoordinateConverterLLandUTM converter;
  double latitude = 0, longitude = 0;
  dem.get_lat_and_long_locations(20, qeltest::kValleyCentre, latitude, longitude, converter);
  const std::string common = "calculate_erosion_rates_new: true\npoints_filename: samples.csv\n"
                             "concentration_column_name: measured\nthreshold_contributing_pixels: 20\n"
                             "load_production_raster: true\nproduction_raster_suffix: _P\n"
                             "topographic_shielding_raster_prefix: topo\nrock_density_kg_m3: 2000\n";
  const struct
  {
      const char* shielding;
      const char* nuclide;
      const char* scheme;
  } cases[] = {{"self_shield_eff_thickness: 40\nsnow_shield_eff_thickness: 15\n", "Be10", "BraucherBorchers"},
               {"self_shielding_raster_prefix: self\nsnow_shielding_raster_prefix: snow\n", "Be10", "BraucherBorchers"},
               {"self_shield_eff_thickness: 40\nsnow_shield_eff_thickness: 15\n", "Al26", "Granger"},
               {"self_shielding_raster_prefix: self\nsnow_shielding_raster_prefix: snow\n", "C14", "Schaller"}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.shielding) + c.nuclide + " " + c.scheme);
    const double C =
        shielded_steady_state(profile_of(c.nuclide, c.scheme, static_cast<double>(1.5f * 0.9f)), 0.004, 15, 40);
    qeltest::write_file(valley.dir.file("samples.csv"), "latitude,longitude,measured\n" +
                                                            qel_format_general(latitude, 12) + "," +
                                                            qel_format_general(longitude, 12) + "," +
                                                            qel_format_general(C, 9) + "\n");
    const auto result = valley.run(common + c.shielding + "nuclide_for_prediction: " + c.nuclide +
                                   "\nmuon_scheme_for_prediction: " + c.scheme + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table rates = read_table(valley.dir.file("run_CN_ERATE.csv"));
    ASSERT_EQ(rates.rows.size(), 1u);
    EXPECT_NEAR(rates.number(0, "apparent_eff_e"), 0.004, 1e-4 * 0.004);
    EXPECT_NEAR(rates.number(0, "apparent_e_mm_yr"), 0.004 * 10000 / 2000, 1e-4 * 0.02);
    EXPECT_NEAR(rates.number(0, "predicted_conc"), C, 1e-4 * C);
  }
}

// ---------------------------------------------------------------------------
// A basin after a step change of uplift
// ---------------------------------------------------------------------------

namespace
{
// Chi of a valley cell from the outlet at the foot of the floor, summed by
// hand: a step of 10 m down from a cell whose own area is A adds
// 10 (A_0 / A)^(m/n). A floor cell of row r drains (r + 1) x 21 cells, a
// hillside cell j cells from the floor drains 11 - j cells of its row
// straight across.
double valley_chi(int row, int col, double m_over_n, double A_0)
{
  double chi = 0;
  for (int r = row; r < qeltest::kValleyRows - 1; ++r)
    chi += 10 * std::pow(A_0 / ((r + 1) * qeltest::kValleyCols * 100.0), m_over_n);
  for (int j = 1; j <= std::abs(col - qeltest::kValleyCentre); ++j)
    chi += 10 * std::pow(A_0 / ((11 - j) * 100.0), m_over_n);
  return chi;
}
}  // namespace

TEST(QelCosmoToolStepChangeValues, ChiUpliftsSlopeExponentAndHillslopeGradientsOfTheStep)
{
  // chi with m/n = 0.35 and A_0 = 1000 m^2; uplift from 0.2 to 0.5 mm/yr
  // 6000 years ago on a landscape of 12 m relief; channels above 40 cells;
  // hillslopes at 0.3 in the old regime and 0.6 in the new; a slope exponent
  // of 1, above 1 and below 1.
  const double m_over_n = 0.35, A_0 = 1000, U_old = 0.0002, U_new = 0.0005, relief = 12, age = 6000;
  const double chi_max = valley_chi(0, 0, m_over_n, A_0);
  for (double n : {1.0, 1.5, 0.7})
  {
    SCOPED_TRACE(n);
    Valley valley;
    const auto result = valley.run(
        "make_step_change_rasters: true\nthreshold_contributing_pixels: 40\nstep_change_contributing_pixels: 40\n"
        "m_over_n: 0.35\nA_0: 1000\nstep_change_uplift_old: 0.0002\nstep_change_uplift_new: 0.0005\n"
        "step_change_old_relief: 12\nstep_change_uplift_age: 6000\nstep_change_Sc_old: 0.3\n"
        "step_change_Sc_new: 0.6\nn: " + qel_format_general(n, 6) + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(has_line(result.standard_output, "The outlet elevation is: 100"));

    // The old steady channel rises `relief` over chi_max: k_old = relief /
    // chi_max and K = U_old / k_old^n; the new steepness is (U_new / K)^(1/n).
    const double k_old = relief / chi_max, K = U_old / std::pow(k_old, n), k_new = std::pow(U_new / K, 1 / n);
    // With n = 1 the knickpoint has moved K t up the chi profile. Above 1 it
    // is where the new profile from the outlet meets the old one raised by
    // (U_new - U_old) t; below 1 it lags by the factor n.
    double chi_kp = K * age, z_kp = 100 + U_new * age;
    if (n > 1)
    {
      chi_kp = (U_new - U_old) * age / (k_new - k_old);
      z_kp = 100 + k_new * chi_kp;
    }
    else if (n < 1)
    {
      chi_kp = n * U_old * age / k_old;
      z_kp = 100 + (U_new + (1 - n) * U_old) * age;
    }
    EXPECT_NEAR(printed_after(result.standard_output, "The calculated K value is: "), K, 2e-5 * K);
    EXPECT_NEAR(printed_after(result.standard_output, "The kn values are: "), k_old, 2e-5 * k_old);
    EXPECT_NEAR(printed_after(result.standard_output, " upstream and "), k_new, 2e-5 * k_new);
    EXPECT_NEAR(printed_after(result.standard_output, "The chi of the knickpoint is: "), chi_kp, 2e-5 * chi_kp);
    EXPECT_NEAR(printed_after(result.standard_output, " and its elevation is: "), z_kp, 1e-3);
    ASSERT_GT(chi_kp, 0.05 * chi_max);
    ASSERT_LT(chi_kp, 0.9 * chi_max);

    const std::vector<float> chi = valley.raster("run_SC_CHI");
    const std::vector<float> tag = valley.raster("run_SC_TAG");
    const std::vector<float> dem = valley.raster("run_SC_DEM");
    const std::vector<float> rate = valley.raster("run_SC_ERATE");
    const std::vector<float> time = valley.raster("run_SC_STEPTIME");
    int per_tag[5] = {0, 0, 0, 0, 0};
    for (int row = 0; row < qeltest::kValleyRows; ++row)
      for (int col = 0; col < qeltest::kValleyCols; ++col)
      {
        const std::size_t cell = cell_of(row, col);
        const double x = valley_chi(row, col, m_over_n, A_0);
        ASSERT_NEAR(chi[cell], x, 1e-4 * x + 1e-5) << row << " " << col;
        ASSERT_TRUE(tag[cell] >= 0 && tag[cell] <= 4) << row << " " << col;
        const int type = static_cast<int>(tag[cell]);
        ++per_tag[type];
        if (type == 1 || type == 3)
        {
          // A channel node: the new regime below the knickpoint, the old
          // above it.
          const bool below = x < chi_kp;
          EXPECT_EQ(type, below ? 3 : 1) << row << " " << col;
          EXPECT_FLOAT_EQ(rate[cell], below ? 0.0005f : 0.0002f) << row << " " << col;
          EXPECT_NEAR(dem[cell], below ? 100 + k_new * x : z_kp + k_old * (x - chi_kp), 1e-3) << row << " " << col;
          // The knickpoint climbs at a constant celerity, chi_kp / age (K for n = 1).
          EXPECT_NEAR(time[cell], below ? age * (1 - x / chi_kp) : 0, 1e-2) << row << " " << col;
        }
        else if (type == 2 || type == 4)
        {
          // A hillslope cell stands the gradient of its regime above the
          // neighbour it drains to, and carries that regime's rate.
          const double gradient = type == 2 ? 0.3 : 0.6;
          EXPECT_FLOAT_EQ(rate[cell], type == 2 ? 0.0002f : 0.0005f) << row << " " << col;
          bool rises_from_a_neighbour = false;
          for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
            {
              const int r = row + dr, c = col + dc;
              if ((dr == 0 && dc == 0) || r < 0 || c < 0 || r >= qeltest::kValleyRows || c >= qeltest::kValleyCols)
                continue;
              const double step = 10 * std::sqrt(static_cast<double>(dr * dr + dc * dc));
              rises_from_a_neighbour |= std::fabs((dem[cell] - dem[cell_of(r, c)]) / step - gradient) < 1e-4;
            }
          EXPECT_TRUE(rises_from_a_neighbour) << row << " " << col << " " << dem[cell];
        }
      }
    for (int type = 1; type <= 4; ++type)
      EXPECT_GT(per_tag[type], 0) << type;
  }
}

TEST(QelCosmoToolStepChangeValues, TimesSinceTheStepAreNeverNegativeWhateverTheSlopeExponent)
{
  // The run above with n = 1, 2 and 10, each with an age that puts the
  // knickpoint a tenth of the way up the chi profile, among the channel
  // cells: whatever n, every time lies between 0 and the age, the
  // knickpoint's own cells and those above it hold 0, and a channel cell
  // below it was reached chi / chi_kp of the age after the step.
  const double m_over_n = 0.35, A_0 = 1000;
  const struct
  {
      double n, age;
  } cases[] = {{1, 6000}, {2, 2300}, {10, 400}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.n);
    const double age = c.age;
    Valley valley;
    const auto result = valley.run(
        "make_step_change_rasters: true\nthreshold_contributing_pixels: 40\nstep_change_contributing_pixels: 40\n"
        "m_over_n: 0.35\nA_0: 1000\nstep_change_uplift_old: 0.0002\nstep_change_uplift_new: 0.0005\n"
        "step_change_old_relief: 12\nstep_change_uplift_age: " + qel_format_general(age, 9) + "\nn: " +
        qel_format_general(c.n, 6) + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const double chi_kp = printed_after(result.standard_output, "The chi of the knickpoint is: ");
    ASSERT_GT(chi_kp, 0);
    const std::vector<float> chi = valley.raster("run_SC_CHI");
    const std::vector<float> tag = valley.raster("run_SC_TAG");
    const std::vector<float> time = valley.raster("run_SC_STEPTIME");
    int reached = 0, at_or_above = 0;
    for (int row = 0; row < qeltest::kValleyRows; ++row)
      for (int col = 0; col < qeltest::kValleyCols; ++col)
      {
        const std::size_t cell = cell_of(row, col);
        if (time[cell] == kNoData)
          continue;
        ASSERT_GE(time[cell], 0) << row << " " << col;
        ASSERT_LE(time[cell], age) << row << " " << col;
        if (tag[cell] != 1 && tag[cell] != 3)
          continue;
        const double x = valley_chi(row, col, m_over_n, A_0);
        if (chi[cell] >= chi_kp)
        {
          ++at_or_above;
          EXPECT_EQ(time[cell], 0) << row << " " << col;
        }
        else
        {
          ++reached;
          EXPECT_NEAR(time[cell], age * (1 - x / chi_kp), 1e-3 * age) << row << " " << col;
        }
      }
    EXPECT_GT(reached, 0);
    EXPECT_GT(at_or_above, 0);
  }
}

// ---------------------------------------------------------------------------
// Cosmogenic basin runs
// ---------------------------------------------------------------------------

namespace
{
// A cosmogenic run "crn" on the valley, its files in the valley's directory.
struct CosmogenicRun : Valley
{
    struct Sample
    {
        const char* name;
        int row, col;
        double concentration;
    };
    void write_samples(const std::vector<Sample>& samples) const
    {
      const QelRaster grid = dem();
      QelCoordinateConverterLLandUTM converter;
      std::string text = "Sample_name,Latitude,Longitude,Nuclide,Concentration,Uncertainty,Standardisation\n";
      for (const Sample& s : samples)
      {
        double latitude = 0, longitude = 0;
        grid.get_lat_and_long_locations(s.row, s.col, latitude, longitude, converter);
        text += std::string(s.name) + "," + qel_format_general(latitude, 12) + "," + qel_format_general(longitude, 12) +
                ",Be10," + qel_format_general(s.concentration, 10) + "," +
                qel_format_general(0.02 * s.concentration, 10) + ",07KNSTD\n";
      }
      qeltest::write_file(dir.file("crn_CRNData.csv"), text);
    }
    // The raster list's one line: the DEM, then `rest` (",snow,self,topo").
    void write_rasters(const std::string& rest) const
    {
      qeltest::write_file(dir.file("crn_CRNRasters.csv"), dir.file("dem") + rest + "\n");
    }
    void write_parameters(const std::string& extra = "") const
    {
      qeltest::write_file(dir.file("crn.CRNParam"), "path_to_atmospheric_data: " + dir.path() + "/\n" + extra);
    }
    // The rows of "<prefix>_CRNResults.csv" below its three lines of notes.
    Table results(const std::string& prefix = "crn") const
    {
      std::vector<std::string> lines = qeltest::file_lines(dir.file(prefix + "_CRNResults.csv"));
      Table table;
      EXPECT_GE(lines.size(), 4u) << prefix;
      if (lines.size() < 4)
        return table;
      table.header = qel_split_csv_fields(lines[3]);
      for (std::size_t i = 4; i < lines.size(); ++i)
        table.rows.push_back(qel_split_csv_fields(lines[i]));
      return table;
    }
    // The production scaling of every cell of `grid`: the Stone factor at the
    // cell's latitude and the pressure of the atmosphere grids at its
    // position and elevation.
    std::vector<double> scalings(const QelRaster& grid) const
    {
      QelRecordedReport quiet;
      QelCRNParameters atmosphere;
      atmosphere.load_parameters_for_atmospheric_scaling(dir.path() + "/");
      atmosphere.set_CRONUS_data_maps();
      QelCoordinateConverterLLandUTM converter;
      std::vector<double> values;
      for (int row = 0; row < grid.get_NRows(); ++row)
        for (int col = 0; col < grid.get_NCols(); ++col)
        {
          double latitude = 0, longitude = 0;
          grid.get_lat_and_long_locations(row, col, latitude, longitude, converter);
          values.push_back(atmosphere.stone2000sp(
              latitude, atmosphere.NCEPatm_2(latitude, longitude, grid.get_data_element(row, col)), 1));
        }
      return values;
    }
};

// The mean 10Be concentration of the cells of rows 0 ... last_row of a grid
// `cols` wide (the basin of the floor cell of last_row) eroding at E, each
// at its scaling x shielding, under `snow` and `self` g/cm^2.
double basin_mean(const std::vector<double>& scaling, const std::vector<double>& shielding, int last_row, int cols,
                  const std::string& scheme, double E, double snow, double self)
{
  double sum = 0;
  for (int cell = 0; cell < (last_row + 1) * cols; ++cell)
  {
    const std::size_t c = static_cast<std::size_t>(cell);
    sum += shielded_steady_state(profile_of("Be10", scheme, scaling[c] * shielding[c]), E, snow, self);
  }
  return sum / ((last_row + 1) * cols);
}

double self_factor(double d) { return d == 0 ? 1 : 160 / d * (1 - std::exp(-d / 160)); }
double snow_factor(double d) { return std::exp(-d / 160); }

const double kFullRate = 0.003;

// The basin key of a run of the floor samples "up" (row 12) and "down" (row
// 20): basins of 13 and 21 rows of 21 cells of 100 m^2.
void expect_floor_sample_basins(const CosmogenicRun& run)
{
  const Table key = read_table(run.dir.file("dem_BasinKey.csv"));
  ASSERT_EQ(key.rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
  {
    const bool up = key.rows[i].at(key.at("sample_name")) == "up";
    EXPECT_EQ(key.number(i, "basin_area"), (up ? 13 : 21) * qeltest::kValleyCols * 100.0) << i;
  }
}
}  // namespace

TEST(QelCosmoToolBasinRunValues, FullAnalysisOfAShieldedBasinWithItsScalingAndShieldingRasters)
{
  // A sample on the floor at row 20 (its basin the rows 0 ... 20), under
  // 20 g/cm^2 of snow and 30 of self shielding, with a topographic shielding
  // raster of 1, carrying the concentration of 0.003 g/cm^2/yr under the
  // run's Schaller muons.
  CosmogenicRun run;
  run.write_raster("ones", [](int, int) { return 1.0f; });
  const std::vector<double> S = run.scalings(run.dem());
  const std::vector<double> unshielded(S.size(), 1.0);
  const double C = basin_mean(S, unshielded, 20, qeltest::kValleyCols, "Schaller", kFullRate, 20, 30);
  run.write_samples({{"S1", 20, qeltest::kValleyCentre, C}});
  run.write_rasters(",20,30," + run.dir.file("ones"));
  run.write_parameters("muon_scaling: Schaller\n");
  const auto result = run.run("cosmo_parameter_prefix: crn\ncalculate_erosion_rates: true\n"
                              "print_scaling_and_shielding_rasters: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table results = run.results();
  ASSERT_EQ(results.rows.size(), 1u);
  EXPECT_NEAR(results.number(0, "erate_g_percm2_peryr"), kFullRate, 1e-4 * kFullRate);
  EXPECT_NEAR(results.number(0, "AverageSnowShielding"), snow_factor(20), 1e-7);
  EXPECT_NEAR(results.number(0, "AverageSelfShielding"), self_factor(30), 1e-7);
  EXPECT_NEAR(results.number(0, "AverageTopoShielding"), 1, 1e-7);
  double mean_scaling = 0;
  for (int cell = 0; cell < 21 * qeltest::kValleyCols; ++cell)
    mean_scaling += S[static_cast<std::size_t>(cell)] / (21 * qeltest::kValleyCols);
  EXPECT_NEAR(results.number(0, "AvgProdScaling"), mean_scaling, 1e-6 * mean_scaling);

  // The scaling and shielding rasters of the whole DEM: the shielding is the
  // product of the topographic, snow and self factors in every cell.
  const double K = snow_factor(20) * self_factor(30);
  const std::vector<float> production = run.raster("dem_PROD");
  const std::vector<float> shielding = run.raster("dem_CSHIELD");
  const std::vector<float> scaling = run.raster("dem_CSCALE");
  ASSERT_EQ(shielding.size(), S.size());
  for (std::size_t cell = 0; cell < S.size(); ++cell)
  {
    EXPECT_NEAR(production[cell], S[cell], 1e-5 * S[cell]) << cell;
    EXPECT_NEAR(shielding[cell], K, 1e-6) << cell;
    EXPECT_NEAR(scaling[cell], S[cell] * K, 1e-5 * S[cell]) << cell;
  }
}

TEST(QelCosmoToolBasinRunValues, BasicAnalysisTakesBraucherMuonsAndNoSnowOrSelfShielding)
{
  // The same run, its sample now the surface concentration of 0.005 under
  // the Braucher muons and the topographic shielding of the filled DEM, the
  // raster list's depths and the run's Schaller muons left aside.
  CosmogenicRun run;
  const QelRaster dem = run.dem();
  float min_slope = 0.0001f;
  QelRecordedReport quiet;
  const QelRaster filled = dem.fill(min_slope);
  const std::vector<float> topographic = qeltest::cells(filled.TopographicShielding(30, 30));
  const std::vector<double> T(topographic.begin(), topographic.end());
  const double C = basin_mean(run.scalings(dem), T, 20, qeltest::kValleyCols, "Braucher", 0.005, 0, 0);
  run.write_samples({{"S1", 20, qeltest::kValleyCentre, C}});
  run.write_rasters(",20,30");
  run.write_parameters("muon_scaling: Schaller\n");
  const auto result = run.run("cosmo_parameter_prefix: crn\ncalculate_erosion_rates: true\n"
                              "calculate_using_muons_and_errors: false\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table results = run.results();
  ASSERT_EQ(results.rows.size(), 1u);
  EXPECT_NEAR(results.number(0, "erate_g_percm2_peryr"), 0.005, 1e-4 * 0.005);
  // The basic analysis computes the rate and its uncertainties but no basin
  // means, pressures or relief: those columns, and the single-point rates
  // that need the means, are nodata rather than 0.
  for (const char* column : {"AMS_uncert", "muon_uncert", "production_uncert", "total_uncert",
                             "erate_mmperkyr_rho2650", "erate_totalerror_mmperkyr_rho2650"})
    EXPECT_GT(results.number(0, column), 0) << column;
  for (const char* column :
       {"AvgProdScaling", "AverageTopoShielding", "AverageSelfShielding", "AverageSnowShielding", "AverageShielding",
        "AvgShield_times_AvgProd", "AverageCombinedScaling", "outlet_latitude", "OutletPressure", "OutletEffPressure",
        "centroid_latitude", "CentroidPressure", "CentroidEffPressure", "basin_relief", "eff_erate_COSMOCALC",
        "erate_COSMOCALC_mmperkyr_rho2650", "eff_erate_COSMOCALC_emulating_CRONUS",
        "erate_COSMOCALC_emulating_CRONUS_mmperkyr_rho2650"})
    EXPECT_EQ(results.number(0, column), -9999) << column;
}

TEST(QelCosmoToolBasinRunValues, BasinsForCheckingAndSpawnedBasinsCutWithTheirPadding)
{
  // Two floor samples, at rows 12 and 20: basins of 13 and 21 rows of 21
  // cells of 100 m^2.
  CosmogenicRun run;
  run.write_samples({{"up", 12, qeltest::kValleyCentre, 100000}, {"down", 20, qeltest::kValleyCentre, 100000}});
  run.write_rasters(",20,30");
  run.write_parameters();
  const auto result = run.run("cosmo_parameter_prefix: crn\ncheck_cosmo_basins: true\nspawn_cosmo_basins: true\n"
                              "spawn_padding_pixels: 3\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  expect_floor_sample_basins(run);
  // Each spawned DEM is the filled DEM from the top row down to three rows
  // below its sample, the whole width: the padding is clamped by the edges.
  const std::vector<float> dem = qeltest::valley_cells();
  for (const auto& s : {std::make_pair("up", 12), std::make_pair("down", 20)})
  {
    const QelRaster spawned(run.dir.file(std::string("dem/SpawnedBasin_") + s.first), "bil", QelRasterReading());
    ASSERT_EQ(spawned.get_NRows(), s.second + 1 + 3) << s.first;
    ASSERT_EQ(spawned.get_NCols(), qeltest::kValleyCols) << s.first;
    const std::vector<float> cut = qeltest::cells(spawned);
    EXPECT_EQ(cut, std::vector<float>(dem.begin(), dem.begin() + static_cast<long>(cut.size()))) << s.first;
  }
  EXPECT_EQ(qeltest::file_lines(run.dir.file("crn_Spawned_CRNRasters.csv")),
            (std::vector<std::string>{run.dir.file("dem/SpawnedBasin_up") + ",20,30",
                                      run.dir.file("dem/SpawnedBasin_down") + ",20,30"}));
}

TEST(QelCosmoToolBasinRunValues, BasinsForCheckingAloneAreTheBasinsOfTheSamples)
{
  // The basins for checking are a cosmogenic run of their own: without any
  // other analysis, the two floor samples have their basins.
  CosmogenicRun run;
  run.write_samples({{"up", 12, qeltest::kValleyCentre, 100000}, {"down", 20, qeltest::kValleyCentre, 100000}});
  run.write_rasters(",20,30");
  run.write_parameters();
  const auto result = run.run("cosmo_parameter_prefix: crn\ncheck_cosmo_basins: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  expect_floor_sample_basins(run);
}

TEST(QelCosmoToolBasinRunValues, SoilSamplesAddTheirLayerToTheSnowAndSelfShieldingOfTheirCell)
{
  // S1 lies under a soil of 5 cm on top and 20 cm thick at 1.5 g/cm^3 (7.5
  // and 30 g/cm^2 more of snow and self shielding), S2 bare; both carry the
  // point concentration of 0.004 g/cm^2/yr at their own cell.
  CosmogenicRun run;
  run.write_raster("ones", [](int, int) { return 1.0f; });
  const std::vector<double> S = run.scalings(run.dem());
  const std::size_t c1 = cell_of(20, qeltest::kValleyCentre), c2 = cell_of(8, 4);
  const double C1 = shielded_steady_state(profile_of("Be10", "Schaller", S[c1]), 0.004, 27.5, 60);
  const double C2 = shielded_steady_state(profile_of("Be10", "Schaller", S[c2]), 0.004, 20, 30);
  run.write_samples({{"S1", 20, qeltest::kValleyCentre, C1}, {"S2", 8, 4, C2}});
  run.write_rasters(",20,30," + run.dir.file("ones"));
  run.write_parameters("muon_scaling: Schaller\n");
  qeltest::write_file(run.dir.file("crn_CRNSoilInfo.csv"), "name,top,thickness,density\nS1,5,20,1500\n");
  const auto result = run.run("cosmo_parameter_prefix: crn\ncalculate_soil_erosion_rates: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table results = run.results();
  ASSERT_EQ(results.rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
  {
    const bool soil = results.rows[i].at(results.at("sample_name")) == "S1";
    EXPECT_NEAR(results.number(i, "erate_g_percm2_peryr"), 0.004, 1e-4 * 0.004) << i;
    EXPECT_NEAR(results.number(i, "AverageSelfShielding"), self_factor(soil ? 60 : 30), 1e-7) << i;
    EXPECT_NEAR(results.number(i, "AverageSnowShielding"), snow_factor(soil ? 27.5 : 20), 1e-7) << i;
    EXPECT_NEAR(results.number(i, "AvgProdScaling"), S[soil ? c1 : c2], 1e-6 * S[soil ? c1 : c2]) << i;
  }
}

TEST(QelCosmoToolBasinRunValues, NestedBasinsAreInvertedFromTheInnermostOutward)
{
  // The inner basin (rows 0 ... 10) erodes at 0.002 g/cm^2/yr, the rest of
  // the outer one (rows 11 ... 20) at 0.006; the outer sample carries the
  // mix of both, each cell weighted by its rate.
  CosmogenicRun run;
  run.write_raster("ones", [](int, int) { return 1.0f; });
  const std::vector<double> S = run.scalings(run.dem());
  const double E_inner = 0.002, E_rest = 0.006;
  double inner_atoms = 0, rest_atoms = 0;
  for (int row = 0; row <= 20; ++row)
    for (int col = 0; col < qeltest::kValleyCols; ++col)
    {
      const double E = row <= 10 ? E_inner : E_rest;
      const double C = steady_state(profile_of("Be10", "Braucher", S[cell_of(row, col)]), E, 0);
      (row <= 10 ? inner_atoms : rest_atoms) += E * C;
    }
  const double n_inner = 11 * qeltest::kValleyCols, n_rest = 10 * qeltest::kValleyCols;
  const double C_inner = inner_atoms / E_inner / n_inner;
  const double C_outer = (inner_atoms + rest_atoms) / (E_inner * n_inner + E_rest * n_rest);
  run.write_samples({{"inner", 10, qeltest::kValleyCentre, C_inner}, {"outer", 20, qeltest::kValleyCentre, C_outer}});
  run.write_rasters(",0,0," + run.dir.file("ones"));
  run.write_parameters();
  const auto result = run.run("cosmo_parameter_prefix: crn\ncalculate_nested_erosion_rates: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  // The known rates after the second level: the inner basin's, then the
  // outer rest's.
  const std::vector<float> known = run.raster("run_LEVEL_1_KnownER");
  for (int row = 0; row < qeltest::kValleyRows; ++row)
    for (int col = 0; col < qeltest::kValleyCols; ++col)
    {
      const float rate = known[cell_of(row, col)];
      if (row > 20)
        EXPECT_EQ(rate, kNoData) << row << " " << col;
      else
        EXPECT_NEAR(rate, row <= 10 ? E_inner : E_rest, 1e-4 * (row <= 10 ? E_inner : E_rest)) << row << " " << col;
    }
  const Table outer = run.results("crn_LEVEL_1");
  bool found = false;
  for (std::size_t i = 0; i < outer.rows.size(); ++i)
    if (outer.rows[i].at(outer.at("sample_name")) == "outer")
    {
      found = true;
      EXPECT_NEAR(outer.number(i, "erate_g_percm2_peryr"), E_rest, 1e-4 * E_rest);
    }
  EXPECT_TRUE(found);
}

TEST(QelCosmoToolBasinRunValues, SpawnedBasinsAreAnalysedOnTheirOwnDems)
{
  // The run spawned with a padding of 2, then analysed on the spawned DEMs:
  // each has its own topographic shielding and keeps the run's depths.
  CosmogenicRun run;
  run.write_samples({{"S1", 20, qeltest::kValleyCentre, 100000}});
  run.write_rasters(",20,30");
  run.write_parameters("theta_step: 10\nphi_step: 10\n");
  ASSERT_EQ(run.run("cosmo_parameter_prefix: crn\nspawn_cosmo_basins: true\nspawn_padding_pixels: 2\n").exit_status,
            0);
  const QelRaster spawned(run.dir.file("dem/SpawnedBasin_S1"), "bil", QelRasterReading());
  ASSERT_EQ(spawned.get_NRows(), 23);
  float min_slope = 0.0001f;
  QelRecordedReport quiet;
  const QelRaster filled = spawned.fill(min_slope);
  const std::vector<float> topographic = qeltest::cells(filled.TopographicShielding(10, 10));
  const std::vector<double> T(topographic.begin(), topographic.end());
  const std::vector<double> S = run.scalings(filled);
  const double measured = basin_mean(S, T, 20, qeltest::kValleyCols, "Braucher", kFullRate, 20, 30);
  // The sample file of the spawned run carries the measurement of the run.
  run.write_samples({{"S1", 20, qeltest::kValleyCentre, measured}});
  std::filesystem::copy_file(run.dir.file("crn_CRNData.csv"), run.dir.file("crn_Spawned_CRNData.csv"),
                             std::filesystem::copy_options::overwrite_existing);
  const auto result = run.run("cosmo_parameter_prefix: crn_Spawned\ncalculate_erosion_rates: true\n"
                              "use_spawned_basins: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "I am calculating erosion rates using spawning. "));
  const Table results = run.results("crn_Spawned");
  ASSERT_EQ(results.rows.size(), 1u);
  EXPECT_NEAR(results.number(0, "erate_g_percm2_peryr"), kFullRate, 1e-4 * kFullRate);
  EXPECT_LT(results.number(0, "AverageTopoShielding"), 1);
}

TEST(QelCosmoToolBasinRunValues, ComputedShieldingRastersFollowTheHorizonOfTheValley)
{
  // The shielding raster of the run's sky steps (10 degrees), computed on
  // the filled DEM. From a floor cell the walls rise 5 m in 10 m across the
  // valley and the floor 1 m in 10 m up it: the horizon at azimuth phi from
  // down-valley stands at atan(0.5 |sin phi| - 0.1 cos phi), and with an
  // intensity falling as sin^2.3 of the elevation the continuous sky would
  // lose (1 / 2 pi) times the integral of sin^3.3 of the horizon over phi;
  // the grid's stepped horizon and sky keep within a fifth of that.
  CosmogenicRun run;
  run.write_samples({{"S1", 20, qeltest::kValleyCentre, 100000}});
  run.write_rasters(",0,0");
  run.write_parameters("theta_step: 10\nphi_step: 10\n");
  const auto result =
      run.run("cosmo_parameter_prefix: crn\nmake_shielding_rasters: true\ncalculate_shielding: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "I will calculate shielding for you."));
  const std::vector<float> shielding = run.raster("dem_SH");
  float min_slope = 0.0001f;
  const QelRaster dem = run.dem();
  QelRecordedReport quiet;
  const QelRaster filled = dem.fill(min_slope);
  EXPECT_EQ(shielding, qeltest::cells(filled.TopographicShielding(10, 10)));

  double shadowed = 0;
  const int n = 3600;
  for (int k = 0; k < n; ++k)
  {
    const double phi = 2 * 3.14159265358979 * (k + 0.5) / n;
    const double rise = 0.5 * std::fabs(std::sin(phi)) - 0.1 * std::cos(phi);
    if (rise > 0)
      shadowed += std::pow(std::sin(std::atan(rise)), 3.3) / n;
  }
  ASSERT_NEAR(shadowed, 0.032, 0.001);
  for (int row : {12, 15, 18})
    EXPECT_NEAR(1 - shielding[cell_of(row, qeltest::kValleyCentre)], shadowed, shadowed / 5) << row;
}

TEST(QelCosmoToolBasinRunValues, ErosionRatesReadTheShieldingRastersTheRunHasJustMade)
{
  // The raster list names no topographic shielding: the run makes it, then
  // inverts the sample with it. Computed, it is the filled DEM's shielding
  // of the run's sky steps; switched off, it is 1 everywhere. Either way the
  // sample carrying the concentration of 0.003 g/cm^2/yr under that
  // shielding (and the run's Braucher muons) gets that rate back, and the
  // basin's mean shielding is that of the raster. (An inversion that left
  // the rasters unread would compute the valley's shielding itself, which
  // here is the computed raster's; against the raster of 1 it differs.)
  for (bool computed : {true, false})
  {
    SCOPED_TRACE(computed ? "computed" : "switched off");
    CosmogenicRun run;
    const QelRaster dem = run.dem();
    std::vector<double> T(static_cast<std::size_t>(qeltest::kValleyRows * qeltest::kValleyCols), 1.0);
    if (computed)
    {
      float min_slope = 0.0001f;
      QelRecordedReport quiet;
      const std::vector<float> topographic = qeltest::cells(dem.fill(min_slope).TopographicShielding(10, 10));
      T.assign(topographic.begin(), topographic.end());
    }
    const double C = basin_mean(run.scalings(dem), T, 20, qeltest::kValleyCols, "Braucher", kFullRate, 0, 0);
    run.write_samples({{"S1", 20, qeltest::kValleyCentre, C}});
    run.write_rasters(",0,0");
    run.write_parameters("theta_step: 10\nphi_step: 10\n");
    const auto result = run.run(std::string("cosmo_parameter_prefix: crn\nmake_shielding_rasters: true\n"
                                            "calculate_erosion_rates: true\ncalculate_shielding: ") +
                                (computed ? "true" : "false") + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table results = run.results();
    ASSERT_EQ(results.rows.size(), 1u);
    EXPECT_NEAR(results.number(0, "erate_g_percm2_peryr"), kFullRate, 1e-4 * kFullRate);
    double mean_shielding = 0;
    for (int cell = 0; cell < 21 * qeltest::kValleyCols; ++cell)
      mean_shielding += T[static_cast<std::size_t>(cell)] / (21 * qeltest::kValleyCols);
    ASSERT_LT(mean_shielding, computed ? 0.999 : 1.001);
    EXPECT_NEAR(results.number(0, "AverageTopoShielding"), mean_shielding, 1e-6);
  }
}

// ---------------------------------------------------------------------------
// Filling and carving before the flow is routed
// ---------------------------------------------------------------------------

namespace
{
// The valley with its floor cell of row 15 sunk 3 m, to 111 m, 2 m below
// the floor cell of row 16: a pit that drains on down the valley once it is
// filled with a slope. Filled flat it stands at the 113 m of its spill and
// holds the basin of rows 0 ... 15; left as it is, the floor cell of row 16
// drains back into it (2 m down against 1 m) and it holds rows 0 ... 16.
struct PittedValley : Valley
{
    PittedValley()
    {
      std::vector<float> cells = qeltest::valley_cells();
      cells[cell_of(15, qeltest::kValleyCentre)] -= 3;
      write_utm_bil(dir.file("dem"), qeltest::kValleyRows, qeltest::kValleyCols, cells);
    }
};
}  // namespace

TEST(QelCosmoToolFillingValues, TheAccumulationRoutesTheDemAsItIsFilledOrNot)
{
  // Erosion rates rising 0.001 a row: the mean rate above the valley's
  // outlet is that of every row when the pit drains, of rows 16 ... 29 when
  // it holds its own basin.
  PittedValley valley;
  valley.write_raster("erosion", [](int row, int) { return 0.001f * static_cast<float>(row + 1); });
  // The mean of 0.001 (r + 1) over the rows r = first ... last.
  const auto mean_of_rows = [](int first, int last) { return 0.001 * (first + 1 + last + 1) / 2.0; };
  const struct
  {
      const char* keys;
      double mean_at_the_outlet, mean_at_the_pit;
  } cases[] = {{"", mean_of_rows(0, 29), mean_of_rows(0, 15)},
               {"min_slope_for_fill: 0.05\n", mean_of_rows(0, 29), mean_of_rows(0, 15)},
               {"min_slope_for_fill: 0\n", mean_of_rows(16, 29), mean_of_rows(0, 15)},
               {"raster_is_filled: true\n", mean_of_rows(17, 29), mean_of_rows(0, 16)}};
  const std::size_t outlet = cell_of(qeltest::kValleyRows - 1, qeltest::kValleyCentre);
  const std::size_t pit = cell_of(15, qeltest::kValleyCentre);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.keys);
    const auto result = valley.run(std::string("calculate_average_erosion_from_erosion_raster: true\n"
                                               "background_erosion_rate_raster_prefix: erosion\n") + c.keys);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> mean = valley.raster("run_AVGEROS");
    EXPECT_NEAR(mean[outlet], c.mean_at_the_outlet, 1e-6);
    EXPECT_NEAR(mean[pit], c.mean_at_the_pit, 1e-6);
  }
}

TEST(QelCosmoToolFillingValues, TheStepChangeBasinFollowsTheFill)
{
  // Filled flat, the pit is the outlet of the largest basin (16 rows against
  // 14), at the 113 m of its spill; filled with a slope, the whole valley
  // drains to the outlet at 100 m.
  PittedValley valley;
  const struct
  {
      const char* keys;
      const char* outlet_line;
      int last_row;
  } cases[] = {{"", "The outlet elevation is: 100", 29},
               {"min_slope_for_fill: 0.05\n", "The outlet elevation is: 100", 29},
               {"min_slope_for_fill: 0\n", "The outlet elevation is: 113", 15}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.keys);
    const auto result = valley.run(std::string("make_step_change_rasters: true\nthreshold_contributing_pixels: 40\n"
                                               "step_change_contributing_pixels: 40\nstep_change_old_relief: 12\n"
                                               "step_change_uplift_age: 6000\n") + c.keys);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(has_line(result.standard_output, c.outlet_line)) << result.standard_output;
    const std::vector<float> chi = valley.raster("run_SC_CHI");
    for (int row = 0; row < qeltest::kValleyRows; ++row)
      for (int col = 0; col < qeltest::kValleyCols; ++col)
        EXPECT_EQ(chi[cell_of(row, col)] != kNoData, row <= c.last_row) << row << " " << col;
    EXPECT_EQ(chi[cell_of(c.last_row, qeltest::kValleyCentre)], 0.0f);
  }
}

TEST(QelCosmoToolErosionRateValues, TheChannelNetworkOfTheSamplesAndItsGeoJson)
{
  // Channels from 100 contributing cells: the floor from row 4 (105 cells)
  // to the outlet, 26 nodes of order 1, from the source down.
  Valley valley;
  const QelRaster dem = valley.dem();
  QelCoordinateConverterLLandUTM converter;
  double latitude = 0, longitude = 0;
  dem.get_lat_and_long_locations(20, qeltest::kValleyCentre, latitude, longitude, converter);
  qeltest::write_file(valley.dir.file("samples.csv"), "latitude,longitude,Be10_CONC\n" +
                                                          qel_format_general(latitude, 12) + "," +
                                                          qel_format_general(longitude, 12) + ",50000\n");
  const auto result = valley.run("calculate_erosion_rates_new: true\npoints_filename: samples.csv\n"
                                 "threshold_contributing_pixels: 100\nprint_channels_to_csv: true\n"
                                 "convert_csv_to_geojson: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table channels = read_table(valley.dir.file("run_CN.csv"));
  ASSERT_EQ(channels.rows.size(), 26u);
  for (std::size_t i = 0; i < channels.rows.size(); ++i)
  {
    dem.get_lat_and_long_locations(4 + static_cast<int>(i), qeltest::kValleyCentre, latitude, longitude, converter);
    EXPECT_NEAR(channels.number(i, "latitude"), latitude, 1e-6) << i;
    EXPECT_NEAR(channels.number(i, "longitude"), longitude, 1e-6) << i;
    EXPECT_EQ(channels.number(i, "Stream Order"), 1) << i;
  }
  ASSERT_TRUE(qeltest::is_valid_json(valley.dir.file("run_CN.geojson")));
  const std::string geojson = qeltest::read_file(valley.dir.file("run_CN.geojson"));
  std::size_t features = 0;
  for (std::size_t at = geojson.find("\"Feature\""); at != std::string::npos; at = geojson.find("\"Feature\"", at + 1))
    ++features;
  EXPECT_EQ(features, 26u);
  // Its first point is the source's, longitude first.
  dem.get_lat_and_long_locations(4, qeltest::kValleyCentre, latitude, longitude, converter);
  const std::size_t first = geojson.find('[', geojson.find("\"coordinates\""));
  ASSERT_NE(first, std::string::npos);
  std::size_t used = 0;
  EXPECT_NEAR(std::stod(geojson.substr(first + 1), &used), longitude, 1e-6);
  EXPECT_NEAR(std::stod(geojson.substr(geojson.find(',', first + 1 + used) + 1)), latitude, 1e-6);
}

TEST(QelCosmoToolAccumulationValues, AccumulationFromPointsAloneRoutesTheDemAndWritesNothing)
{
  Valley valley;
  const auto before = qeltest::directory_names(valley.dir.path());
  const auto result = valley.run("calculate_accumulated_CRN_concentration_from_points: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "Let me fill that raster for you, the min slope is: 0.0001"));
  EXPECT_TRUE(has_line(result.standard_output, "I've got the production raster."));
  std::set<std::string> added = qeltest::names_added(before, qeltest::directory_names(valley.dir.path()));
  added.erase("run.driver");
  EXPECT_TRUE(added.empty());
}
