// Basin averages of scaling and shielding, and the effective pressures that
// let a single-site calculator reproduce the basin's mean production.
#include "cosmo/QelCosmoBasin.hpp"

#include <cmath>

#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Newton iteration on the pressure (mbar): forward-difference step,
// tolerance on the step, start and cap.
constexpr double kPressureDifference = 0.01;
constexpr double kPressureTolerance = 1e-6;
constexpr double kStartPressure = 1000;
constexpr int kMaxPressureIterations = 200;
// The spallation fraction of the calculators' scaling.
constexpr double kCalculatorSpallationFraction = 0.978;
}  // namespace

// Solves stone2000sp(latitude, P) = scaling for P by Newton steps. A nodata or non-finite scaling
// gives nodata without a warning, as calculator_values has already reported a basin that has no
// nodes to average.
double QelCosmoBasin::effective_pressure(const QelCRNParameters& set, double latitude, double scaling) const
{
  const double nodata = NoDataValue;
  if (scaling == nodata || !std::isfinite(scaling))
    return nodata;
  double P = kStartPressure;
  for (int iteration = 0; iteration < kMaxPressureIterations; ++iteration)
  {
    const double f0 = set.stone2000sp(latitude, P, kCalculatorSpallationFraction);
    const double f1 = set.stone2000sp(latitude, P + kPressureDifference, kCalculatorSpallationFraction);
    // The target cancels out, leaving (f1 - f0) / 0.01. With f0 = 1, f1 = 0.99999 and a target of
    // 1.2, the slope is -0.001 and the step 200, so P goes from 1000 to 800.
    const double slope = ((f1 - scaling) - (f0 - scaling)) / kPressureDifference;
    if (slope == 0)
      return P;
    const double step = (f0 - scaling) / slope;
    P -= step;
    // Once P is NaN the tolerance test can't succeed, so leaving now saves the remaining
    // iterations and goes straight to the warning.
    if (!std::isfinite(P))
      break;
    // Tested after P has been updated, so the returned pressure includes this last step. The
    // tolerance bounds the change in pressure, not the misfit in scaling.
    if (std::fabs(step) <= kPressureTolerance)
      return P;
  }
  qel_warning_stream() << "Warning: QelCosmoBasin: no effective pressure at latitude " << latitude
                       << " gives the production scaling " << scaling << " of the basin at junction " << Junction
                       << "; it is nodata (" << NoDataValue << ")." << std::endl;
  return nodata;
}

// Shared body of the two public calculations. A null known_erosion averages over every valid node;
// otherwise a node counts only where that raster is nodata. The operation name is passed on to the
// checks.
std::vector<double> QelCosmoBasin::calculator_values(const QelRaster& elevation, const QelFlowInfo& flow,
                                                     const std::string& atmospheric_data_path,
                                                     const QelRaster* known_erosion,
                                                     const std::string& operation) const
{
  require_scaling_vectors(operation);
  check_grid(operation, elevation.get_NRows(), elevation.get_NCols());
  require_utm(elevation, operation);

  // Sums over the valid nodes (of unknown rate, in the nested form).
  const float nodata_cell = static_cast<float>(NoDataValue);
  double topographic = 0, production = 0, snow = 0, self = 0, combined_scaling = 0, combined_shielding = 0;
  double count = 0;
  for (std::size_t i = 0; i < BasinNodes.size(); ++i)
  {
    if (!is_valid(i))
      continue;
    // The cells are floats, so they are compared with nodata narrowed to float.
    if (known_erosion && known_erosion->get_data_element(flow.row_of_node(BasinNodes[i]),
                                                         flow.col_of_node(BasinNodes[i])) != nodata_cell)
      continue;
    const double t = topographic_shielding[i], p = production_scaling[i];
    const double f_snow = snow_factor(i), f_self = self_factor(i);
    topographic += t;
    production += p;
    snow += f_snow;
    self += f_self;
    // Multiplied node by node, because the mean of products is not the product of means: nodes
    // with production 1 and 3 and topographic shielding 1 and 0.5 average 1.25, while their
    // separate means would give 1.5.
    combined_scaling += p * t * f_snow * f_self;
    combined_shielding += t * f_snow * f_self;
    count += 1;
  }
  const double nodata = NoDataValue;
  // An empty selection has two causes, each with its own message: all usable nodes have known
  // rates, or, in the plain form, no node is valid.
  if (count == 0 && known_erosion)
    qel_warning_stream()
        << "Warning: QelCosmoBasin: every node of the basin at junction " << Junction
        << " with elevation and shielding data has a known erosion rate; its mean scaling and shielding of "
        << "the nodes of unknown rate are nodata (" << NoDataValue << ")." << std::endl;
  else if (count == 0)
    report_no_valid_node("mean scaling and shielding");
  // Guards against dividing by zero. The nodata it returns for production also makes both
  // effective pressures nodata.
  const auto mean = [&](double sum) { return count == 0 ? nodata : sum / count; };

  QelCRNParameters atmosphere;
  // Fill the parameter set before pressure_at and effective_pressure use it below.
  atmosphere.load_parameters_for_atmospheric_scaling(atmospheric_data_path);
  atmosphere.set_CRONUS_data_maps();
  const QelCoordinateConverterLLandUTM converter;
  double outlet_latitude = 0, outlet_longitude = 0, centroid_latitude = 0, centroid_longitude = 0;
  elevation.get_lat_and_long_locations(Outlet_i, Outlet_j, outlet_latitude, outlet_longitude, converter);
  elevation.get_lat_and_long_locations(Centroid_i, Centroid_j, centroid_latitude, centroid_longitude, converter);
  // The centroid cell need not be a basin node, nor have data.
  const auto pressure_at = [&](int row, int col, double latitude, double longitude) {
    const float z = elevation.get_data_element(row, col);
    return z == nodata_cell ? nodata : atmosphere.NCEPatm_2(latitude, longitude, z);
  };
  const double centroid_pressure = pressure_at(Centroid_i, Centroid_j, centroid_latitude, centroid_longitude);
  const double outlet_pressure = pressure_at(Outlet_i, Outlet_j, outlet_latitude, outlet_longitude);

  const double mean_production = mean(production);
  // Only mean production is inverted, without shielding. The same value is solved at two
  // latitudes, so centroid and outlet can get different pressures.
  const double centroid_effective = effective_pressure(atmosphere, centroid_latitude, mean_production);
  const double outlet_effective = effective_pressure(atmosphere, outlet_latitude, mean_production);

  // Callers read these twelve values by position, so the order must hold: 0 is mean production, 5
  // to 7 belong to the outlet, 8 to 10 to the centroid, and 11 is the combined shielding.
  return {mean_production,   mean(topographic),  mean(self),         mean(snow),
          mean(combined_scaling), outlet_latitude, outlet_pressure, outlet_effective,
          centroid_latitude, centroid_pressure, centroid_effective, mean(combined_shielding)};
}

std::vector<double> QelCosmoBasin::calculate_effective_pressures_for_calculators(
    const QelRaster& elevation, const QelFlowInfo& flow, std::string atmospheric_data_path) const
{
  return calculator_values(elevation, flow, atmospheric_data_path, nullptr,
                           "calculate_effective_pressures_for_calculators");
}

std::vector<double> QelCosmoBasin::calculate_effective_pressures_for_calculators_nested(
    const QelRaster& elevation, const QelFlowInfo& flow, std::string atmospheric_data_path,
    const QelRaster& known_erosion) const
{
  // Checked first because calculator_values reads the erosion raster with the rows and columns of
  // the flow grid.
  if (!elevation.does_raster_have_same_dimensions(known_erosion))
    qel_fatal("QelCosmoBasin::calculate_effective_pressures_for_calculators_nested ERROR!\n"
              "The erosion raster and DEM are not the same dimesions.");
  return calculator_values(elevation, flow, atmospheric_data_path, &known_erosion,
                           "calculate_effective_pressures_for_calculators_nested");
}
