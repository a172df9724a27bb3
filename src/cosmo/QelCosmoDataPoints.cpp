// QelCosmoData: samples taken at one point (soil or bedrock) in steady
// state: the forward model of a point's concentration, its inversion for the
// effective erosion rate with the uncertainty budget, and the soil-sample
// analysis that treats every sample inside a DEM as such a point.
#include "cosmo/QelCosmoData.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelMeasuredConcentration.hpp"
#include "cosmo/QelParticle.hpp"
#include "cosmo/QelParticleInternal.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The mark of a missing rate. It is assigned and never computed, so the exact comparisons with it
// below hold.
constexpr double kNoData = -9999;
// Rock density (kg/m^3) of the spallation-only first guess.
constexpr double kRockDensity = 2650;
// Spallation attenuation length (g/cm^2) of the snow and self shielding factors.
constexpr double kAttenuationLength = 160;

// The name must match exactly: "braucher" in lower case is unknown and takes the default with a
// warning. The options text only fills in that warning, it does not limit the choice.
void select_muon_scheme(QelCRNParameters& parameters, const std::string& scheme, const char* options)
{
  if (scheme == "Schaller")
    parameters.set_Schaller_parameters();
  else if (scheme == "Braucher")
    parameters.set_Braucher_parameters();
  else if (scheme == "BraucherBorchers")
    parameters.set_BraucherBorchers_parameters();
  else if (scheme == "Granger")
    parameters.set_Granger_parameters();
  else if (scheme == "newCRONUS")
    parameters.set_newCRONUS_parameters();
  else
  {
    qel_warning_stream() << "You didn't set the muon scaling." << std::endl
                         << options << std::endl
                         << "You chose: " << scheme << std::endl
                         << "I am defaulting to Braucher scaling." << std::endl;
    parameters.set_Braucher_parameters();
  }
}

// The nuclide flags (10Be, 26Al, 36Cl, 14C); an unknown name becomes "Be10".
std::vector<bool> nuclide_selector(std::string& nuclide)
{
  // The name is taken by reference so that a replacement reaches the caller, which tests it
  // against "Be10" again to pick the nuclide's equations. With a copy, the flags would say 10Be
  // while the caller went on with 26Al.
  if (nuclide != "Be10" && nuclide != "Al26")
  {
    qel_warning_stream() << "QelBasin line 1583, You didn't choos a valid nuclide. Defaulting"
                         << " to 10Be." << std::endl;
    nuclide = "Be10";
  }
  return {nuclide == "Be10", nuclide == "Al26", false, false};
}

double checked_factor(double factor)
{
  if (factor <= 0)
  {
    qel_warning_stream() << "You have set an unrealistic production uncertainty factor." << std::endl
                         << "Defaulting to 1." << std::endl;
    return 1;
  }
  return factor;
}

// Returns the minus flag to use: plus wins when both are set, so that the production rate is
// shifted one way at most.
bool resolve_plus_and_minus(bool plus, bool minus)
{
  if (plus && minus)
  {
    qel_warning_stream() << "You can't have both plus and minus production uncertainty on" << std::endl
                         << "Setting minus uncertainty to false" << std::endl;
    return false;
  }
  return minus;
}

// exp(-d / 160), exactly 1 for no depth.
double snow_factor(double depth) { return depth == 0 ? 1.0 : std::exp(-depth / kAttenuationLength); }
// (160 / d) (1 - exp(-d / 160)), exactly 1 for no depth.
double self_factor(double depth)
{
  // This is the mean of exp(-z / 160) over the thickness d. Without the test a thickness of 0
  // would multiply infinity by zero and give NaN. For d = 160 the result is 1 - exp(-1), about
  // 0.632, against 0.368 for the same depth of snow lying on top.
  return depth == 0 ? 1.0 : (kAttenuationLength / depth) * (1 - std::exp(-depth / kAttenuationLength));
}

// Both forms of a missing rate are refused, the nodata mark and a value that is not finite, so
// neither can enter a difference or a sum of squares.
bool is_rate(double E) { return E != kNoData && std::isfinite(E); }
}  // namespace

// Builds a new particle and new parameters on each call, so that runs with other muons or a
// shifted production rate leave nothing behind for the next one. This is what lets point_rate call
// it repeatedly as a plain function of the erosion rate. The unnamed reference parameter is not
// written.
double QelCosmoData::predict_mean_CRN_conc_point(double eff_erosion_rate, std::string nuclide,
                                                 double prod_uncert_factor, std::string muon_scheme, double&,
                                                 bool plus, bool minus, double top_eff_depth, double eff_thickness,
                                                 double topographic_shielding, double production_scaling)
{
  const double factor = checked_factor(prod_uncert_factor);
  QelCRNParticle particle;
  particle.create(0, 0, 0, 0, 0, 0);
  QelCRNParameters parameters;
  select_muon_scheme(parameters, muon_scheme, "Options are Schaller, Braucher, BraucherBorchers, newCRONUS, and Granger.");
  minus = resolve_plus_and_minus(plus, minus);
  if (plus)
    parameters.set_P0_CRONUS_uncertainty_plus();
  else if (minus)
    parameters.set_P0_CRONUS_uncertainty_minus();
  const std::vector<bool> selector = nuclide_selector(nuclide);
  // Topographic shielding and production scaling enter as one factor on production: 0.95 and 2
  // with an uncertainty factor of 1 give 1.9. Snow and self shielding are not in it; they act
  // through the depth interval below.
  parameters.scale_F_values(factor * topographic_shielding * production_scaling, selector);
  // Depths are in g/cm^2. A top of 10 and a thickness of 20 integrate the production from 10 to
  // 30.
  const double bottom = top_eff_depth + eff_thickness;
  if (nuclide == "Be10")
  {
    particle.update_10Be_SSfull_depth_integrated(eff_erosion_rate, parameters, top_eff_depth, bottom);
    return particle.getConc_10Be();
  }
  particle.update_26Al_SSfull_depth_integrated(eff_erosion_rate, parameters, top_eff_depth, bottom);
  return particle.getConc_26Al();
}

// Inverts predict_mean_CRN_conc_point: a spallation-only rate starts the search, and the finder
// then looks for the rate whose modelled concentration equals the measured one. On failure it
// returns nodata and puts the cause into reason without a warning about it, because the callers
// differ in what the loss means for them.
double QelCosmoData::point_rate(double concentration, std::string nuclide, double prod_uncert_factor,
                               const std::string& muon_scheme, bool plus, bool minus, double top_eff_depth,
                               double eff_thickness, double topographic_shielding, double production_scaling,
                               std::string& reason)
{
  const double factor = checked_factor(prod_uncert_factor);
  QelCRNParticle particle;
  particle.create(0, 0, 0, 0, 0, 0);
  QelCRNParameters parameters;
  // The factor, the minus flag and the nuclide are put right once, before the forward function
  // captures them. The forward model repeats the same checks on each trial rate and would
  // otherwise repeat their warnings.
  minus = resolve_plus_and_minus(plus, minus);
  select_muon_scheme(parameters, muon_scheme, "Options are Schaller, Braucher, BraucherBorchers, newCRONUS and Granger.");
  const std::vector<bool> selector = nuclide_selector(nuclide);
  // These parameters serve the first guess and the decay constant; the forward model makes its
  // own. The production uncertainty is therefore left out here: it shifts the solution, while the
  // guess only has to start the search.
  parameters.scale_F_values(topographic_shielding * production_scaling, selector);
  parameters.set_neutron_scaling(production_scaling, topographic_shielding, 1);
  // An empty text means that the concentration can be used. The test comes first so that a faulty
  // measurement yields its own reason instead of a failed search.
  reason = qel_concentration_fault(concentration);
  if (!reason.empty())
    return kNoData;

  const bool beryllium = nuclide == "Be10";
  if (beryllium)
    particle.Conc_10Be = concentration;
  else
    particle.Conc_26Al = concentration;
  const double first_guess = beryllium ? particle.apparent_erosion_10Be_neutron_only(kRockDensity, parameters).first
                                       : particle.apparent_erosion_26Al_neutron_only(kRockDensity, parameters).first;
  double unused = 0;
  const auto forward = [&](double E) {
    return predict_mean_CRN_conc_point(E, nuclide, factor, muon_scheme, unused, plus, minus, top_eff_depth,
                                       eff_thickness, topographic_shielding, production_scaling);
  };
  // The forward model holds for rates above its first pole, -Gamma lambda
  // of the pathway that decays least.
  const double lambda = beryllium ? parameters.lambda_10Be : parameters.lambda_26Al;
  // Starts at minus infinity so that the first pathway replaces it. The largest of the poles is
  // kept, which belongs to the smallest Gamma: with Gammas of 160 and 1500 and a lambda of 5e-7
  // the poles are -8e-5 and -7.5e-4, and -8e-5 is the limit. The bound is negative, so it does not
  // itself rule out rates below 0.
  double lowest = -std::numeric_limits<double>::infinity();
  for (double Gamma : parameters.Gamma)
    lowest = std::max(lowest, -Gamma * lambda);
  // 0.1 * 2650 = 265 converts m/yr to g/cm^2/yr, the unit of the forward model: a guess of 1e-4
  // m/yr becomes 0.0265. The value forward(0) is the steady-state concentration without erosion,
  // the highest that a rate of 0 or more can give.
  const qel_particle_detail::RateFound found = qel_particle_detail::find_erosion_rate(
      forward, concentration, first_guess * 0.1 * kRockDensity, lowest, forward(0), "a point");
  reason = found.reason;
  // The finder marks a failure with NaN, which does not even equal itself; the nodata value lets
  // callers test with a plain comparison.
  return std::isnan(found.rate) ? kNoData : found.rate;
}

// The inversion for outside callers, who get a warning with the reason when there is no rate. The
// output zeroed is set to 0 whatever happens, and the second reference is left untouched.
double QelCosmoData::predict_CRN_erosion_point(double concentration, std::string nuclide,
                                               double prod_uncert_factor, std::string muon_scheme, double& zeroed,
                                               double&, bool plus, bool minus, double top_eff_depth,
                                               double eff_thickness, double topographic_shielding,
                                               double production_scaling)
{
  zeroed = 0;
  std::string reason;
  const double E = point_rate(concentration, nuclide, prod_uncert_factor, muon_scheme, plus, minus, top_eff_depth,
                              eff_thickness, topographic_shielding, production_scaling, reason);
  if (E == kNoData)
    report_no_point_rate(concentration, reason, "the rate is nodata");
  return E;
}

void QelCosmoData::report_no_point_rate(double concentration, const std::string& reason,
                                        const std::string& outcome) const
{
  qel_warning_stream() << "Warning: no erosion rate of a point explains the concentration " << concentration
                       << " atoms/g (" << reason << "); " << outcome << " (" << kNoData << ")." << std::endl;
}

// Runs up to seven inversions: the rate itself, two at the concentration plus and minus its
// uncertainty, two under different muon schemes and two with shifted production. The order of the
// returned five values (rate, AMS, muon, production, total) is fixed, since print_results and
// print_simple_results_to_screen read them by position.
std::vector<double> QelCosmoData::full_CRN_erosion_analysis_point(double concentration, std::string nuclide,
                                                                  double concentration_uncertainty,
                                                                  double prod_uncert_factor,
                                                                  std::string muon_scheme, double top_eff_depth,
                                                                  double eff_thickness,
                                                                  double topographic_shielding,
                                                                  double production_scaling)
{
  qel_notice_stream() << "LINE 2993 I'm predicting the erosion rate of this sample" << std::endl;
  // The rate first; without it its uncertainties are nodata with it, and
  // its one warning says so. A lost rate of the budget costs only the
  // uncertainty it enters (and the total), with a warning that says which.
  std::string reason;
  const double E = point_rate(concentration, nuclide, prod_uncert_factor, muon_scheme, false, false, top_eff_depth,
                              eff_thickness, topographic_shielding, production_scaling, reason);
  if (E == kNoData)
    report_no_point_rate(concentration, reason, "the rate and its uncertainties are nodata");
  const auto budget_rate = [&](double C, const std::string& scheme, bool plus, bool minus, const std::string& run,
                               const char* uncertainty) {
    std::string why;
    const double rate = point_rate(C, nuclide, 1, scheme, plus, minus, top_eff_depth, eff_thickness,
                                   topographic_shielding, production_scaling, why);
    if (rate == kNoData && E != kNoData)
      qel_warning_stream() << "Warning: the point has the erosion rate " << E << " g/cm^2/yr, but no rate explains "
                           << run << " (" << C << " atoms/g; " << why << "); the rate stands, but its "
                           << uncertainty << " and total_uncert are nodata (" << kNoData << ")." << std::endl;
    return rate;
  };
  // |a - b| scaled, or nodata when either rate is missing.
  auto spread = [](double a, double b, double scale) {
    // Without the test, one missing rate would turn into an uncertainty: |0.02 - (-9999)| is about
    // 9999 and looks like a number.
    return is_rate(a) && is_rate(b) ? std::fabs(a - b) * scale : kNoData;
  };
  qel_notice_stream().digits(8) << "The erosion rate is: " << E << std::endl;

  // The AMS uncertainty as half the spread of the rates at C +- sigma; no
  // spread for an exact measurement.
  double ams = 0;
  // More nuclide means slower erosion, so the first rate is the lower one and the spread takes the
  // absolute value. Rates of 0.017 and 0.021 give 0.5 * 0.004 = 0.002. With a zero uncertainty
  // both runs would be the same, so they are saved.
  if (concentration_uncertainty != 0)
    ams = spread(budget_rate(concentration + concentration_uncertainty, muon_scheme, false, false,
                             "its concentration plus its uncertainty", "AMS_uncert"),
                 budget_rate(concentration - concentration_uncertainty, muon_scheme, false, false,
                             "its concentration minus its uncertainty", "AMS_uncert"),
                 0.5);

  // The runs above replaced an unknown name only in their own copies. The lambda budget_rate holds
  // nuclide by reference, so the correction made here reaches the four runs that follow.
  if (nuclide != "Be10" && nuclide != "Al26")
  {
    qel_warning_stream() << "LINE 1295 QelBasin you did not supply a valid nuclide, defaulting to 10Be" << std::endl;
    nuclide = "Be10";
  }
  // The muon term is the full difference between two fixed schemes, so it does not depend on the
  // scheme chosen for the rate itself.
  const double muon = spread(budget_rate(concentration, "Schaller", false, false,
                                         "its concentration under the Schaller muons", "muon_uncert"),
                             budget_rate(concentration, "Braucher", false, false,
                                         "its concentration under the Braucher muons", "muon_uncert"),
                             1);
  // Both runs use the Schaller muons, so that their difference comes from the production rate
  // alone. The full difference counts, not half of it as in the AMS term.
  const double production =
      spread(budget_rate(concentration, "Schaller", true, false,
                         "its concentration under the Schaller muons with the reference production rate raised by "
                         "its uncertainty",
                         "production_uncert"),
             budget_rate(concentration, "Schaller", false, true,
                         "its concentration under the Schaller muons with the reference production rate lowered by "
                         "its uncertainty",
                         "production_uncert"),
             1);
  // The three terms are added in quadrature as independent errors: 3, 4 and 12 give the square
  // root of 169, which is 13. If one of them or the rate is missing the total stays nodata, since
  // a sum over the rest would look too small.
  double total = kNoData;
  if (is_rate(E) && is_rate(ams) && is_rate(muon) && is_rate(production))
    total = std::sqrt(production * production + ams * ams + muon * muon);
  return {E, ams, muon, production, total};
}

void QelCosmoData::point_measurements(std::vector<int> valid_samples, std::vector<double> snow_depths,
                                      std::vector<double> self_depths, std::vector<double> topographic_shielding,
                                      std::vector<double> production_scaling, std::string muon_scheme)
{
  // Kept for callers that check a run's points against the point inversion:
  // each valid sample's rate is computed and reported, nothing is stored.
  for (std::size_t i = 0; i < valid_samples.size(); ++i)
  {
    const int s = valid_samples[i];
    // Two numberings meet here: s is the row in the sample table, i the place in the shielding
    // vectors, which run parallel to valid_samples. A point lacking either is skipped and the
    // others still go through.
    if (s < 0 || s >= NSamples || i >= snow_depths.size() || i >= self_depths.size() ||
        i >= topographic_shielding.size() || i >= production_scaling.size())
    {
      qel_warning_stream() << "Warning: point " << i << " has no sample or no shielding values; skipped." << std::endl;
      continue;
    }
    double zeroed = 0, unused = 0;
    const double E = predict_CRN_erosion_point(StandardisedConc[s], Nuclide[s], 1, muon_scheme, zeroed, unused,
                                               false, false, snow_depths[i], self_depths[i],
                                               topographic_shielding[i], production_scaling[i]);
    qel_notice_stream() << "Sample " << SampleNames[s] << " point erosion rate: " << E << " g/cm^2/yr" << std::endl;
  }
}

// Applies the same test as point_rate but more strictly: there a faulty concentration costs one
// rate, here the first one found leads to qel_fatal with the sample's name.
void QelCosmoData::check_soil_sample_concentrations() const
{
  for (int s = 0; s < NSamples; ++s)
  {
    const std::string fault = qel_concentration_fault(StandardisedConc[s]);
    if (!fault.empty())
      qel_fatal("\nFATAL ERROR: the sample " + SampleNames[s] + " has the concentration " +
                qel_format_general(StandardisedConc[s], 9) + " atoms/g; " + fault + ".");
  }
}

// Takes the samples that fall inside the DEM, reads shielding and elevation at their cells,
// derives pressure and production scaling from them and stores the inverted rate with its scalings
// for the results table. The row holds the DEM, snow, self and topographic shielding names in that
// order, where "NULL" stands for no raster; the constants are the snow and then the self depth in
// g/cm^2.
void QelCosmoData::Soil_sample_calculator(std::vector<std::string> raster_row, std::vector<double> constants_row)
{
  qel_notice_stream() << "Loading raster: " << raster_row[0] << std::endl;
  QelRaster dem(raster_row[0], "bil", RasterReading);
  qel_notice_stream() << "Loaded the raster" << std::endl;
  // The zone is checked before the conversion that depends on it, and the conversion must precede
  // the loop below, which reads the UTM coordinates.
  require_utm_zone(dem, raster_row[0]);
  convert_to_UTM(dem);
  qel_notice_stream() << "Got point locations" << std::endl;

  struct Point
  {
      int sample, row, col;
      double latitude, longitude;
  };
  std::vector<Point> points;
  for (int s = 0; s < NSamples; ++s)
  {
    const float easting = static_cast<float>(UTMEasting[s]), northing = static_cast<float>(UTMNorthing[s]);
    if (!dem.check_if_point_is_in_raster(easting, northing))
    {
      report_sample_off_DEM(s, raster_row[0]);
      continue;
    }
    int row = 0, col = 0;
    dem.get_row_and_col_of_a_point(easting, northing, row, col);
    // The row and column found on the DEM later address the snow, self and topographic rasters
    // too, so those must lie on the same grid.
    points.push_back({s, row, col, Latitude[s], Longitude[s]});
    qel_notice_stream() << "X: " << easting << " Y: " << northing << " R:" << row << " C: " << col << std::endl;
  }
  qel_notice_stream() << "Got valid points, there are " << points.size() << " of them." << std::endl;
  // Leaves before the shielding rasters are computed or loaded, as no point would use them.
  if (points.empty())
    return;

  qel_notice_stream() << "Looking for toposhield raster, name is: " << raster_row[3] << std::endl;
  QelRaster topographic;
  if (raster_row[3] == "NULL")
  {
    qel_notice_stream() << "Starting topographic shielding" << std::endl;
    // Changes dem itself. In this branch the elevations and nodata tests further down see the DEM
    // without its seas, in the other branch the DEM as it was loaded.
    dem.remove_seas();
    topographic = topographic_shielding_of(raster_row[0] + " (seas removed, unfilled)", dem);
    if (WriteTopoShieldRaster)
      topographic.write_raster(raster_row[0] + "_SH", "bil");
  }
  else
  {
    topographic = QelRaster(raster_row[3], "bil", RasterReading);
  }
  const bool has_snow = raster_row[1] != "NULL", has_self = raster_row[2] != "NULL";
  QelRaster snow, self;
  if (has_snow)
  {
    qel_notice_stream() << "QelCosmoData, line 2367: Loading the snow shielding raster, " << raster_row[1] << ".bil"
                        << std::endl;
    snow = QelRaster(raster_row[1], "bil", RasterReading);
  }
  if (has_self)
  {
    qel_notice_stream() << "QelCosmoData, line 2381: Loading the self shielding raster, " << raster_row[2] << ".bil"
                        << std::endl;
    self = QelRaster(raster_row[2], "bil", RasterReading);
  }

  // One set of atmosphere grids serves every point of the DEM.
  QelCRNParameters atmosphere;
  // This object is used for pressure and production scaling only; the inversions set up parameters
  // of their own.
  atmosphere.load_parameters_for_atmospheric_scaling(PathToAtmosphericData);
  atmosphere.set_CRONUS_data_maps();
  // A nodata cell of a depth raster is no shielding.
  auto depth_at = [](const QelRaster& raster, int row, int col) {
    // Without the test a nodata value such as -9999 would count as a depth and give the snow
    // factor exp(62.5). Topographic shielding is treated differently: nodata there drops the
    // sample.
    return raster.is_nodata(row, col) ? 0.0 : static_cast<double>(raster.get_data_element(row, col));
  };

  for (const Point& point : points)
  {
    const int s = point.sample;
    const double shielding = topographic.get_data_element(point.row, point.col);
    double self_depth = has_self ? depth_at(self, point.row, point.col) : constants_row[1];
    double snow_depth = has_snow ? depth_at(snow, point.row, point.col) : constants_row[0];
    const double elevation = dem.get_data_element(point.row, point.col);
    qel_notice_stream() << "This elevation " << elevation << std::endl;
    // The values read above are not used in a calculation until this test is passed; a nodata
    // elevation would otherwise go into the pressure and nodata shielding into the production.
    if (dem.is_nodata(point.row, point.col) || topographic.is_nodata(point.row, point.col))
    {
      qel_warning_stream() << "Warning: sample " << SampleNames[s] << " lies on a nodata cell of the DEM or of its "
                           << "shielding; it is not analysed." << std::endl;
      continue;
    }
    const double pressure = atmosphere.NCEPatm_2(point.latitude, point.longitude, elevation);
    // The result can be a marker instead of a pressure, so it must be tested before the scaling is
    // computed from it. Elevation affects the production through this pressure alone.
    if (pressure == QelCRNParameters::NoPressure)
    {
      qel_warning_stream() << "Warning: sample " << SampleNames[s] << " has no atmospheric pressure at its elevation "
                           << elevation << "; it is not analysed." << std::endl;
      continue;
    }
    const double scaling = atmosphere.stone2000sp(point.latitude, pressure, 1.0);

    qel_notice_stream().digits(8) << "Sample: " << SampleNames[s] << " snow: " << snow_depth
                                  << " self: " << self_depth << std::endl
                                  << "    topo_shield: " << shielding << " production: " << scaling << std::endl
                                  << "    Nuclude: " << Nuclide[s] << " N: " << StandardisedConc[s]
                                  << " sigma: " << StandardisedConcUncert[s] << std::endl;
    // An empty index list means that no sample has soil data. An index of -1 says the same for a
    // single sample, whose depths then stay as the rasters or constants gave them.
    const int index = SoilSampleIndex.empty() ? -1 : SoilSampleIndex[s];
    if (index != -1)
    {
      qel_notice_stream() << "This index is: " << index;
      // Negative start values fail both tests below, so an index outside the soil vectors costs
      // the sample its soil depths but not its analysis.
      double top = -99, thickness = -99;
      if (index >= 0 && index < static_cast<int>(SoilSamples.size()))
      {
        top = SoilEffectiveDepth[index];
        thickness = SoilEffectiveThickness[index];
        qel_notice_stream() << "The top eff depth of the soil sample is: " << top << std::endl
                            << "The effective thickness is: " << thickness << std::endl;
      }
      else
      {
        qel_warning_stream() << "WARNING: your soil sample index is: " << index
                             << " which is bigger than the soil vectors." << std::endl;
      }
      // Material above the soil sample shields it as snow does, and the sampled layer adds to the
      // thickness. Snow of 5 with a top of 20 gives 25, and a thickness of 30 without other self
      // shielding gives 30, so production is integrated from 25 to 55 g/cm^2.
      if (top > 0)
      {
        snow_depth += top;
        qel_notice_stream() << "The updated snow is: " << snow_depth << std::endl;
      }
      if (thickness > 0)
      {
        self_depth += thickness;
        qel_notice_stream() << "The updated self is: " << self_depth << std::endl;
      }
    }

    const std::vector<double> results =
        full_CRN_erosion_analysis_point(StandardisedConc[s], Nuclide[s], StandardisedConcUncert[s],
                                        ProdUncertFactor, MuonScaling, snow_depth, self_depth, shielding, scaling);
    // The inversion has used the depths themselves; these factors restate them for the results
    // table. Depths of 25 and 30 give about 0.855 and 0.912, and with a topographic shielding of
    // 0.95 the total is about 0.741. At a production scaling of 2 the combined scaling is then
    // about 1.48.
    const double snow_shielding = snow_factor(snow_depth), self_shielding = self_factor(self_depth);
    const double total_shielding = self_shielding * shielding * snow_shielding;
    // A point is its own outlet and centroid.
    QelBasinQuantities& quantities = BasinQuantities[static_cast<std::size_t>(s)];
    quantities.BasinRelief = 0;
    quantities.AverageProdScaling = scaling;
    quantities.AverageTopoShielding = shielding;
    quantities.AverageSelfShielding = self_shielding;
    quantities.AverageSnowShielding = snow_shielding;
    quantities.AverageShielding = total_shielding;
    quantities.AverageCombinedScaling = total_shielding * scaling;
    quantities.OutletLatitude = quantities.CentroidLatitude = point.latitude;
    quantities.OutletPressure = quantities.OutletEffectivePressure = pressure;
    quantities.CentroidPressure = quantities.CentroidEffectivePressure = pressure;
    // Samples skipped above do not get here and keep the entry they had; print_results leaves out
    // those whose entry is empty.
    ErosionRateResults[s] = results;
  }
}
