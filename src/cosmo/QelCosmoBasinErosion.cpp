// The forward models of a basin's mean nuclide concentration, the Newton
// inversion of a measured concentration for the effective erosion rate and
// the full analysis with its uncertainty budget.
//
// Every public operation checks and reports its arguments once, then sums
// the basin's production in one pass over the nodes (BasinProduction): the
// per-node fold of scaling and shielding into the production fractions is
// the costly part and does not depend on the erosion rate, so an inversion's
// Newton steps evaluate the closed form of the sum. A full analysis needs at
// most four such passes for its seven inversions: the reference-rate
// variants only scale the sum.
#include "cosmo/QelCosmoBasin.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cosmo/QelCosmoBasinInternal.hpp"
#include "cosmo/QelMeasuredConcentration.hpp"
#include "cosmo/QelParticle.hpp"
#include "cosmo/QelParticleInternal.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

using qel_cosmo_basin::checked_nuclide;
using qel_cosmo_basin::is_nuclide_name;
using qel_cosmo_basin::NuclideLine;
using qel_cosmo_basin::nuclide_flags;

namespace
{
// Rock density (kg/m^3) of the spallation-only start value.
constexpr double kRockDensity = 2650;

// The test is written so that a NaN factor, for which every comparison is false, falls through to
// the default together with zero and negative factors. The callers use the returned value, not
// their argument, from here on.
double checked_factor(double factor)
{
  if (factor > 0)
    return factor;
  qel_warning_stream() << "You have set an unrealistic production uncertainty factor." << std::endl
                       << "Defaulting to 1." << std::endl;
  return 1;
}

// Whether the lower reference rate applies: plus wins over minus.
bool lower_rate_chosen(bool plus, bool minus)
{
  // The warning concerns only the contradictory pair. The return value already settles the
  // precedence: with both flags set it is false, so the caller goes on with the raised rate alone.
  if (plus && minus)
    qel_warning_stream() << "You can't have both plus and minus production uncertainty on" << std::endl
                         << "Setting minus uncertainty to false" << std::endl;
  return minus && !plus;
}

// Infinities count as missing too, since the test is for finiteness and not only for NaN. The
// comparison with nodata is exact, which works because a missing rate is assigned from NoDataValue
// and not computed.
bool is_nodata_or_nan(double value, double nodata) { return value == nodata || !std::isfinite(value); }
}  // namespace

// ---- The basin sum ----

double QelCosmoBasin::BasinProduction::concentration(double E) const
{
  // Each of the four production terms contributes numerator / (decay + E), the steady-state
  // concentration of a surface eroding at E. The numerators are already summed over the nodes of
  // unknown rate, so one evaluation costs four divisions whatever the size of the basin.
  double sum = 0;
  for (int k = 0; k < 4; ++k)
    sum += unknown_sums[k] / (decay[k] + E);
  // Without known rates this is a plain mean over the nodes. With them each node counts by the
  // sediment it delivers, that is by its rate. For one known node of rate 0.03 and one unknown
  // node at E = 0.01, the weights are 0.03 and 0.01 and the divisor is 0.04. At E = 0 the unknown
  // nodes drop out of the mean, and without any known rate the quotient becomes 0 / 0.
  const double weight = rate_weighted ? E : 1.0;
  return reference_rate * (known_weighted + weight * sum) / (known_rates + unknown_count * weight);
}

// Builds a fresh parameter set for each variant, so that raising or lowering the reference rate
// does not carry over from one to the next. The scheme is chosen first and the reference rate is
// shifted afterwards. If both flags arrive, plus wins here too; callers pass minus through
// lower_rate_chosen first so that the conflict is also reported.
QelCRNParameters QelCosmoBasin::scheme_set(const std::string& muon_scheme, bool plus, bool minus)
{
  QelCRNParameters set;
  set.reset_scaling(muon_scheme);
  if (plus)
    set.set_P0_CRONUS_uncertainty_plus();
  else if (minus)
    set.set_P0_CRONUS_uncertainty_minus();
  return set;
}

// One filled depth vector is enough to select the depth weighting. The choice matters beyond the
// weights: in the Surface form snow enters through snow_shielding as a factor on the scaling,
// while in the other form it enters through the depths and that factor is left out, so snow is not
// counted twice.
QelCosmoBasin::DepthForm QelCosmoBasin::depth_form() const
{
  return snow_eff_depth.empty() && self_eff_depth.empty() ? DepthForm::Surface : DepthForm::SnowAndSelf;
}

// Folds the first node_count nodes into the sums that concentration() evaluates. A null
// known_erosion means that every valid node shares the unknown rate; otherwise flow must be given
// as well, because it turns a node into its raster cell. The vectors are indexed in step with
// BasinNodes, so callers check them before coming here.
QelCosmoBasin::BasinProduction QelCosmoBasin::summarise(const QelCRNParameters& scheme, bool beryllium,
                                                        double factor, DepthForm form, std::size_t node_count,
                                                        const QelRaster* known_erosion,
                                                        const QelFlowInfo* flow) const
{
  // A working copy, because the per-node scaling changes the production fractions in place. The
  // reference below points into this copy, while unfolded keeps the fractions as the scheme gave
  // them.
  QelCRNParameters set = scheme;
  const std::array<double, 4> unfolded = beryllium ? scheme.F_10Be : scheme.F_26Al;
  std::array<double, 4>& fractions = beryllium ? set.F_10Be : set.F_26Al;
  const std::vector<bool> flags = nuclide_flags(beryllium);
  const double lambda = beryllium ? scheme.lambda_10Be : scheme.lambda_26Al;
  const std::array<double, 4>& Gamma = scheme.Gamma;

  BasinProduction production;
  production.reference_rate = scheme.S_t * (beryllium ? scheme.P0_10Be : scheme.P0_26Al);
  // The steady-state term F Gamma / (Gamma lambda + E) has its pole at E = -Gamma lambda. These
  // products are therefore both the offsets in the denominators and the limits that search_rate
  // needs.
  for (int k = 0; k < 4; ++k)
    production.decay[k] = Gamma[k] * lambda;
  production.rate_weighted = known_erosion != nullptr;
  // Raster cells are floats, so nodata is brought to float before the comparison. A nodata value
  // that a float cannot hold exactly would otherwise match no cell, and a missing rate would be
  // taken for a known one.
  const float nodata_cell = static_cast<float>(NoDataValue);

  for (std::size_t i = 0; i < node_count; ++i)
  {
    // Skipped nodes enter neither the sums nor the counts, so they do not pull the means towards
    // zero.
    if (!is_valid(i))
      continue;
    double scaling = topographic_shielding[i] * production_scaling[i];
    if (form == DepthForm::Surface)
      scaling *= snow_shielding[i];
    // The uncertainty factor is left out of this sum and applied only to the fractions below. The
    // reported average production therefore describes the scaling itself, whatever factor was
    // asked for.
    production.scaling_sum += scaling;
    production.valid_count += 1;

    // The fractions must be restored for each node before they are scaled, or the scaling of one
    // node would be carried into the next.
    fractions = unfolded;
    set.scale_F_values(factor * scaling, flags);

    // Depth weights: 1 at the surface; under snow and self shielding the
    // mean of exp(-z / Gamma) over the layer top ... bottom, or its value
    // at top for a layer of no thickness.
    std::array<double, 4> numerators{};
    double top = 0, bottom = 0;
    if (form == DepthForm::SnowAndSelf)
    {
      top = depth_of(snow_eff_depth, i);
      // The self-shielding layer lies beneath the snow, so its top is the snow depth. Without self
      // depths the layer has no thickness and the weight is that of a single depth.
      bottom = self_eff_depth.empty() ? top : top + depth_of(self_eff_depth, i);
      // A negative self depth would place the bottom above the top. Putting the ends in order
      // leaves the mean over the layer unchanged, since it does not depend on the direction of
      // integration.
      if (bottom < top)
        std::swap(top, bottom);
    }
    for (int k = 0; k < 4; ++k)
    {
      double weight = 1;
      // The equal-depth case avoids 0 / 0 in the layer mean. As an example, with Gamma = 160, top
      // = 0 and bottom = 16, the weight is 160 x (1 - exp(-0.1)) / 16, or about 0.952, against 1
      // at the surface and 0.905 at the bottom.
      if (form == DepthForm::SnowAndSelf)
        weight = top == bottom ? std::exp(-top / Gamma[k])
                               : Gamma[k] * (std::exp(-top / Gamma[k]) - std::exp(-bottom / Gamma[k])) / (bottom - top);
      numerators[k] = fractions[k] * Gamma[k] * weight;
    }

    // A node with a known rate does not depend on the rate being sought, so its whole contribution
    // is worked out here as a constant. Its concentration is multiplied by its rate, to match the
    // weighting in concentration(), and the same rate goes into the divisor.
    if (known_erosion)
    {
      const float rate_cell =
          known_erosion->get_data_element(flow->row_of_node(BasinNodes[i]), flow->col_of_node(BasinNodes[i]));
      if (rate_cell != nodata_cell)
      {
        const double rate = rate_cell;
        double sum = 0;
        for (int k = 0; k < 4; ++k)
          sum += numerators[k] / (production.decay[k] + rate);
        production.known_weighted += rate * sum;
        production.known_rates += rate;
        // Without this the node would also be added to the unknown sums and counted twice.
        continue;
      }
    }
    // These nodes share one rate, and the decay offsets are the same at every node, so the
    // denominators are common and only the numerators need to be added. This is what makes the
    // closed form possible.
    for (int k = 0; k < 4; ++k)
      production.unknown_sums[k] += numerators[k];
    production.unknown_count += 1;
  }
  return production;
}

// ---- Forward models ----

void QelCosmoBasin::set_production_outputs(const BasinProduction& production, double factor,
                                           double& production_uncertainty, double& average_production) const
{
  // With no valid node the mean would be 0 / 0. Both outputs are set to nodata so that the
  // caller's variables do not keep older values.
  if (production.valid_count == 0)
  {
    production_uncertainty = average_production = NoDataValue;
    return;
  }
  average_production = production.scaling_sum / production.valid_count;
  // The deviation of the factor from 1 is read as a relative uncertainty: a factor of 1.1 or 0.9
  // with an average of 2 gives 0.2, and a factor of 1 gives none.
  production_uncertainty = std::fabs(1 - factor) * average_production;
}

double QelCosmoBasin::forward_result(const BasinProduction& production, double E, double factor,
                                     double& production_uncertainty, double& average_production) const
{
  // The production outputs are set before the early return, so they are defined even when the
  // concentration is not.
  set_production_outputs(production, factor, production_uncertainty, average_production);
  if (production.valid_count == 0)
  {
    report_no_valid_node("concentration");
    return NoDataValue;
  }
  const double concentration = production.concentration(E);
  // A rate exactly on a pole of the sum, or a weighted mean whose weights are all zero, gives an
  // infinity or NaN. Callers get nodata for these and need only one test.
  return std::isfinite(concentration) ? concentration : NoDataValue;
}

// Shared body of the two forward models without known rates, which differ in their depth form and
// in how they check the nuclide. The factor must already be checked. The operation name is passed
// on to the check of the scaling vectors, which has to come before the sum because the sum indexes
// them.
double QelCosmoBasin::forward_mean(double E, bool beryllium, double factor, const std::string& muon_scheme,
                                   bool outlet_only, double& production_uncertainty, double& average_production,
                                   bool plus, bool minus, DepthForm form, const std::string& operation) const
{
  const bool lower = lower_rate_chosen(plus, minus);
  require_scaling_vectors(operation);
  const QelCRNParameters scheme = scheme_set(muon_scheme, plus, lower);
  // The outlet is the first basin node, so the outlet-only model is the same sum cut to one node.
  // The minimum keeps an empty basin at zero nodes, which then ends in the report of no valid node
  // instead of an access beyond the vector.
  const std::size_t nodes = outlet_only ? std::min<std::size_t>(1, BasinNodes.size()) : BasinNodes.size();
  const BasinProduction production = summarise(scheme, beryllium, factor, form, nodes, nullptr, nullptr);
  return forward_result(production, E, factor, production_uncertainty, average_production);
}

double QelCosmoBasin::predict_mean_CRN_conc(double E, std::string nuclide, double prod_uncert_factor,
                                            std::string muon_scheme, bool outlet_only,
                                            double& production_uncertainty, double& average_production, bool plus,
                                            bool minus) const
{
  const double factor = checked_factor(prod_uncert_factor);
  const bool beryllium = checked_nuclide(nuclide, NuclideLine::Choos) == "Be10";
  return forward_mean(E, beryllium, factor, muon_scheme, outlet_only, production_uncertainty, average_production,
                      plus, minus, DepthForm::Surface, "predict_mean_CRN_conc");
}

// Uses the depth form whatever the state of the depth vectors, unlike the inversion in
// predict_CRN_erosion, which chooses the form from them. The snow_shielding factor therefore plays
// no part in this result.
double QelCosmoBasin::predict_mean_CRN_conc_with_snow_and_self(double E, std::string nuclide,
                                                               double prod_uncert_factor, std::string muon_scheme,
                                                               bool outlet_only, double& production_uncertainty,
                                                               double& average_production, bool plus,
                                                               bool minus) const
{
  const double factor = checked_factor(prod_uncert_factor);
  const bool beryllium = checked_nuclide(nuclide, NuclideLine::Choose) == "Be10";
  return forward_mean(E, beryllium, factor, muon_scheme, outlet_only, production_uncertainty, average_production,
                      plus, minus, DepthForm::SnowAndSelf, "predict_mean_CRN_conc_with_snow_and_self");
}

// E applies only to the nodes whose cell in known_erosion is nodata; the others keep their own
// rate. The result is weighted by rate, so a fast-eroding known part can dominate the mean even
// when it is small.
double QelCosmoBasin::predict_mean_CRN_conc_with_snow_and_self_nested(
    double E, const QelRaster& known_erosion, const QelFlowInfo& flow, std::string nuclide,
    double prod_uncert_factor, std::string muon_scheme, double& production_uncertainty,
    double& average_production, bool plus, bool minus) const
{
  const double factor = checked_factor(prod_uncert_factor);
  nuclide = checked_nuclide(nuclide, NuclideLine::Choose);
  const bool lower = lower_rate_chosen(plus, minus);
  require_scaling_vectors("predict_mean_CRN_conc_with_snow_and_self_nested");
  // The raster is read at rows and columns taken from the flow grid, so its dimensions are checked
  // before the first cell is read.
  check_grid("predict_mean_CRN_conc_with_snow_and_self_nested", known_erosion.get_NRows(),
             known_erosion.get_NCols());
  const QelCRNParameters scheme = scheme_set(muon_scheme, plus, lower);
  const BasinProduction production = summarise(scheme, nuclide == "Be10", factor, DepthForm::SnowAndSelf,
                                               BasinNodes.size(), &known_erosion, &flow);
  return forward_result(production, E, factor, production_uncertainty, average_production);
}

// Replaces the basin by a single particle that has the mean snow and topographic shielding of the
// valid nodes and the production scaling of the centroid node. This is a product of means, so it
// generally differs from the node-by-node mean of predict_mean_CRN_conc.
double QelCosmoBasin::predict_mean_CRN_conc_centroid(double E, std::string nuclide, double prod_uncert_factor,
                                                     std::string muon_scheme, const QelFlowInfo& flow,
                                                     double& production_uncertainty, double& average_production,
                                                     bool plus, bool minus) const
{
  const double nodata = NoDataValue;
  const double factor = checked_factor(prod_uncert_factor);
  require_scaling_vectors("predict_mean_CRN_conc_centroid");

  // Index 0 is the outlet and stays in force when no valid node lies on the centroid cell, as can
  // happen when the centroid of a curved basin falls outside it.
  std::size_t centroid = 0;
  double snow_sum = 0, topographic_sum = 0, count = 0;
  for (std::size_t i = 0; i < BasinNodes.size(); ++i)
  {
    if (!is_valid(i))
      continue;
    if (flow.row_of_node(BasinNodes[i]) == Centroid_i && flow.col_of_node(BasinNodes[i]) == Centroid_j)
      centroid = i;
    snow_sum += snow_shielding[i];
    topographic_sum += topographic_shielding[i];
    count += 1;
  }

  QelCRNParameters set = scheme_set(muon_scheme, false, false);
  // The scheme is set up without a shift and the shift is applied here, which gives the same
  // parameters as passing the flags to scheme_set.
  const bool lower = lower_rate_chosen(plus, minus);
  if (plus)
    set.set_P0_CRONUS_uncertainty_plus();
  else if (lower)
    set.set_P0_CRONUS_uncertainty_minus();
  nuclide = checked_nuclide(nuclide, NuclideLine::Choos);

  // This comes before the division by count and before production_scaling is read at the centroid.
  // A centroid found in the loop is valid already, so the second test matters only for the
  // fallback to the outlet.
  if (count == 0 || !is_valid(centroid))
  {
    report_no_valid_node(count == 0 ? "concentration" : "centroid concentration (its outlet has no data)");
    production_uncertainty = average_production = nodata;
    return nodata;
  }
  const double scaling = snow_sum / count * (topographic_sum / count) * production_scaling[centroid];
  const bool beryllium = nuclide == "Be10";
  // The fractions are scaled once here, with no restoring step, because this parameter set serves
  // a single particle and is then discarded.
  set.scale_F_values(factor * scaling, nuclide_flags(beryllium));
  QelCRNParticle particle(0, 0.0, 0.0);
  if (beryllium)
    particle.update_10Be_SSfull(E, set);
  else
    particle.update_26Al_SSfull(E, set);
  production_uncertainty = std::fabs(1 - factor) * scaling;
  average_production = factor * scaling;
  const double concentration = beryllium ? particle.getConc_10Be() : particle.getConc_26Al();
  return std::isfinite(concentration) ? concentration : nodata;
}

// ---- Inversion ----

double QelCosmoBasin::start_rate(const QelCRNParameters& scheme, bool beryllium, double N, bool report) const
{
  // The first valid node that produces nuclides (a node of no production,
  // or one taken for nodata, gives no start).
  std::size_t first = 0;
  // The bound is tested first, so the vectors are not read past the last node. The product test
  // also rejects NaN, because it asks for a value above zero and does not merely exclude zero.
  while (first < BasinNodes.size() &&
         !(is_valid(first) && topographic_shielding[first] * production_scaling[first] > 0 &&
           snow_shielding[first] != 0))
    ++first;
  if (first == BasinNodes.size())
    return std::numeric_limits<double>::quiet_NaN();

  QelCRNParameters set = scheme;
  // Snow is passed as 1 here although a node with zero snow shielding was skipped above. The value
  // only has to start the iteration, so leaving out the snow changes where the search begins and
  // not the equation that it solves.
  set.set_neutron_scaling(production_scaling[first], topographic_shielding[first], 1);
  QelCRNParticle particle(0, 0.0, 0.0);
  if (beryllium)
    particle.Conc_10Be = N;
  else
    particle.Conc_26Al = N;
  // The result is in metres per year and is converted on return, since the model works in mass per
  // area. One m/yr of rock at 2650 kg/m^3 is 265 g/cm^2/yr, so a guess of 0.0001 m/yr starts the
  // search at 0.0265.
  const double apparent = beryllium ? particle.apparent_erosion_10Be_neutron_only(kRockDensity, set).first
                                    : particle.apparent_erosion_26Al_neutron_only(kRockDensity, set).first;
  if (report && beryllium)
    qel_notice_stream().digits(8) << "Be10, initial erate guess in m/yr with density " << kRockDensity << ": "
                                  << apparent << std::endl;
  // m/yr to g/cm^2/yr.
  return apparent * 0.1 * kRockDensity;
}

// Solves concentration(E) = N and reports nothing itself. A failure comes back as nodata with a
// reason in words, because the callers word their warnings differently and full_analysis
// suppresses some of them. The reason is empty on success.
QelCosmoBasin::RateSearch QelCosmoBasin::search_rate(const BasinProduction& production, double N,
                                                     double start) const
{
  const double nodata = NoDataValue;
  const auto no_rate = [nodata](const std::string& reason) { return RateSearch{nodata, reason}; };
  // The order of these checks decides which reason is given. A basin without valid nodes also has
  // no start value, so it must be caught before the test of start.
  if (production.valid_count == 0)
    return no_rate("the basin has no node with elevation and shielding data");
  const std::string fault = qel_concentration_fault(N);
  if (!fault.empty())
    return no_rate(fault);
  if (!std::isfinite(start))
    return no_rate("no basin node produces the nuclide");
  // The forward model holds for rates above the first pole of its sum (and
  // above 0 when nodes are weighted by their rates, when it need not fall
  // with the rate from 0).
  double lowest = -std::numeric_limits<double>::infinity();
  // The first pole met when coming down from high rates is the one with the smallest decay offset,
  // hence the maximum of the negated values. With offsets 0.002 and 0.00008 the limit is -0.00008.
  // Terms whose sum is zero have no pole and must not narrow the range.
  for (int k = 0; k < 4; ++k)
    if (production.unknown_sums[k] != 0)
      lowest = std::max(lowest, -production.decay[k]);
  if (production.rate_weighted)
    lowest = std::max(lowest, 0.0);
  // For a plain mean this is the concentration without erosion. In the weighted case the unknown
  // nodes have weight zero at E = 0, so the value there would say nothing about them, and NaN is
  // passed in its place.
  const double at_rest =
      production.rate_weighted ? std::numeric_limits<double>::quiet_NaN() : production.concentration(0);
  // Both the sums and the target stay fixed during the search; only E varies. The lambda holds a
  // reference to production, which outlives the call.
  const qel_particle_detail::RateFound found = qel_particle_detail::find_erosion_rate(
      [&production](double E) { return production.concentration(E); }, N, start, lowest, at_rest, "the basin");
  return std::isnan(found.rate) ? no_rate(found.reason) : RateSearch{found.rate, std::string()};
}

// Adds the warnings to search_rate for the single-rate inversions. The empty basin is handled
// first so that it gets its own message and not one that blames the measured concentration.
double QelCosmoBasin::invert(const BasinProduction& production, double N, double start) const
{
  if (production.valid_count == 0)
  {
    report_no_valid_node("erosion rate");
    return NoDataValue;
  }
  const RateSearch search = search_rate(production, N, start);
  if (search.rate == NoDataValue)
    report_no_rate(N, search.reason, "the rate is nodata");
  return search.rate;
}

double QelCosmoBasin::predict_CRN_erosion(double N, std::string nuclide, double prod_uncert_factor,
                                          std::string muon_scheme, double& production_uncertainty,
                                          double& average_production, bool plus, bool minus) const
{
  const double factor = checked_factor(prod_uncert_factor);
  const bool lower = lower_rate_chosen(plus, minus);
  const QelCRNParameters scheme = scheme_set(muon_scheme, plus, lower);
  nuclide = checked_nuclide(nuclide, NuclideLine::Choos);
  require_scaling_vectors("predict_CRN_erosion");
  const bool beryllium = nuclide == "Be10";
  const BasinProduction production =
      summarise(scheme, beryllium, factor, depth_form(), BasinNodes.size(), nullptr, nullptr);
  // Set before the inversion, so the production outputs describe the basin even when no rate
  // explains N.
  set_production_outputs(production, factor, production_uncertainty, average_production);
  return invert(production, N, start_rate(scheme, beryllium, N, false));
}

// Not const, because it may fill the depth vectors of the basin on the way. The rate it returns is
// that of the nodes whose cell in known_erosion is nodata, not a mean over the whole basin, unless
// all the rates are known.
double QelCosmoBasin::predict_CRN_erosion_nested(double N, std::string nuclide, double prod_uncert_factor,
                                                 std::string muon_scheme, double& production_uncertainty,
                                                 double& average_production, bool plus, bool minus,
                                                 const QelRaster& known_erosion, const QelFlowInfo& flow)
{
  const double nodata = NoDataValue;
  const double factor = checked_factor(prod_uncert_factor);
  const bool lower = lower_rate_chosen(plus, minus);
  const QelCRNParameters scheme = scheme_set(muon_scheme, plus, lower);
  nuclide = checked_nuclide(nuclide, NuclideLine::Choose);
  require_scaling_vectors("predict_CRN_erosion_nested");
  check_grid("predict_CRN_erosion_nested", known_erosion.get_NRows(), known_erosion.get_NCols());
  const bool beryllium = nuclide == "Be10";
  const double start = start_rate(scheme, beryllium, N, true);

  // When all rates are known no production sum is made, so the outputs must already hold nodata at
  // the early return below. Otherwise set_production_outputs overwrites them.
  production_uncertainty = average_production = nodata;
  double mean_of_known = 0;
  if (all_rates_known(known_erosion, flow, mean_of_known))
    return mean_of_known;
  // This has to come before the sum, which takes its weights from the depth vectors in this form.
  fill_missing_depths_for_nesting();
  const BasinProduction production =
      summarise(scheme, beryllium, factor, DepthForm::SnowAndSelf, BasinNodes.size(), &known_erosion, &flow);
  set_production_outputs(production, factor, production_uncertainty, average_production);
  return invert(production, N, start);
}

// ---- Full analyses ----

void QelCosmoBasin::check_sample(double N, double sigma, const std::string& nuclide) const
{
  const std::string sample = "the " + nuclide + " sample of the basin at junction " + std::to_string(Junction);
  const std::string fault = qel_concentration_fault(N);
  if (!fault.empty())
    qel_fatal("\nFATAL ERROR: QelCosmoBasin: " + sample + " has the concentration " + std::to_string(N) +
              " atoms/g; " + fault + ".");
  // Written as a negated comparison so that a NaN uncertainty is refused as well. The absolute
  // value admits a negative sigma, which only exchanges the two shifted concentrations. For N =
  // 100000 a sigma of 3000 passes, while 100000 would leave N - sigma at 0.
  if (!(std::fabs(sigma) < N))
    qel_fatal("\nFATAL ERROR: QelCosmoBasin: " + sample + " has the concentration " + std::to_string(N) +
              " atoms/g and the uncertainty " + std::to_string(sigma) +
              "; the uncertainty must be smaller than the concentration, or the concentration less its " +
              "uncertainty is no concentration at all.");
}

// Turns the seven rates into the five results in the order rate, external, muon, production,
// total. Callers read them by position, so the order and the length are part of the contract, and
// the nodata return keeps the same length.
std::vector<double> QelCosmoBasin::uncertainty_budget(double E, double E_plus, double E_minus, double E_Schaller,
                                                      double E_Braucher, double E_upper, double E_lower) const
{
  const double nodata = NoDataValue;
  // A sample without a rate has no uncertainty of it either.
  if (is_nodata_or_nan(E, nodata))
    return std::vector<double>(5, nodata);
  // A difference is formed only when both of its rates exist. Otherwise nodata, an ordinary
  // number, would enter the subtraction and produce a plausible but meaningless uncertainty.
  const auto spread = [&](double a, double b, double scale) {
    return is_nodata_or_nan(a, nodata) || is_nodata_or_nan(b, nodata) ? nodata : std::fabs(a - b) * scale;
  };
  // (E+ - E-) / (2 sigma) x sigma, which is 0 (not 0 / 0) for sigma = 0.
  const double external = spread(E_plus, E_minus, 0.5);
  // The muon and production spreads are the full distance between their two rates, while the
  // external one is half of it. With E+ = 0.0194 and E- = 0.0206 the external uncertainty is
  // 0.0006.
  const double muon = spread(E_Schaller, E_Braucher, 1);
  const double production = spread(E_upper, E_lower, 1);
  const bool complete = external != nodata && muon != nodata && production != nodata;
  // The parts are treated as independent and added in quadrature: production 0.0009, external
  // 0.0006 and muon 0.0002 give 0.0011. One missing part makes the total nodata and leaves the
  // other parts as they are, since a total without it would be too small.
  const double total =
      complete ? std::sqrt(production * production + external * external + muon * muon) : nodata;
  return {E, external, muon, production, total};
}

// Expects a checked nuclide, sample and factor. In the nested case the caller must also have
// filled the depth vectors and excluded a basin whose rates are all known, because this method is
// const and does neither.
std::vector<double> QelCosmoBasin::full_analysis(double N, const std::string& nuclide, bool nuclide_was_valid,
                                                 double sigma, double factor, const std::string& muon_scheme,
                                                 const QelRaster* known_erosion, const QelFlowInfo* flow) const
{
  const bool beryllium = nuclide == "Be10";
  const bool nested = known_erosion != nullptr;
  const DepthForm form = nested ? DepthForm::SnowAndSelf : depth_form();
  const std::size_t nodes = BasinNodes.size();
  // Fixes everything that the passes have in common, so that a variant differs from the others
  // only by its scheme and factor.
  const auto sum_for = [&](const QelCRNParameters& scheme, double f) {
    return summarise(scheme, beryllium, f, form, nodes, known_erosion, flow);
  };
  // The rate first: without it its uncertainty budget is nodata too, and
  // its one warning says so. Otherwise a rate of the budget that is lost
  // costs only the uncertainty it enters (and the total), and its warning
  // says which.
  const QelCRNParameters chosen = scheme_set(muon_scheme, false, false);
  const BasinProduction main = sum_for(chosen, factor);
  const RateSearch found = search_rate(main, N, start_rate(chosen, beryllium, N, nested));
  const double E = found.rate;
  if (main.valid_count == 0)
    report_no_valid_node("erosion rate");
  else if (E == NoDataValue)
    report_no_rate(N, found.reason, "the rate and its uncertainties are nodata");
  if (nested)
    qel_notice_stream().digits(8) << "Hello from the nested basin analysis! I got the erosion rate!!!: " << E << "\n\n\n";
  // Runs one inversion of the budget. When the main rate is lost as well, the failure stays
  // silent, because the warning above already covers the whole budget. The start is taken from the
  // variant's own scheme, so that each search begins near its own solution.
  const auto budget_rate = [&](const BasinProduction& production, const QelCRNParameters& scheme, double n,
                               const BudgetRun& run) {
    const RateSearch search = search_rate(production, n, start_rate(scheme, beryllium, n, false));
    if (search.rate == NoDataValue && E != NoDataValue)
      report_lost_uncertainty(E, n, run, search.reason);
    return search.rate;
  };

  // 1 and 2: the rates at the concentration plus and minus its uncertainty.
  const BasinProduction unit = factor == 1 ? main : sum_for(chosen, 1);
  // A higher concentration means slower erosion, so this is normally the smaller of the two rates.
  // The budget takes the absolute difference and does not depend on which is larger.
  const double E_plus =
      budget_rate(unit, chosen, N + sigma, {"its concentration plus its uncertainty", "", "AMS_uncert"});
  const double E_minus =
      budget_rate(unit, chosen, N - sigma, {"its concentration minus its uncertainty", "", "AMS_uncert"});

  // 3 and 4: the two muon schemes of the muon uncertainty.
  if (!nuclide_was_valid)
    qel_warning_stream() << "LINE 1295 QelBasin you did not supply a valid nuclide, defaulting to 10Be" << std::endl;
  const QelCRNParameters schaller = scheme_set("Schaller", false, false);
  const QelCRNParameters braucher = scheme_set("Braucher", false, false);
  // The unit sum may be reused only when the caller's scheme has exactly this name. These two
  // rates differ in their muon scheme alone, so their distance measures the choice of scheme.
  const BasinProduction by_schaller = muon_scheme == "Schaller" ? unit : sum_for(schaller, 1);
  const BasinProduction by_braucher = muon_scheme == "Braucher" ? unit : sum_for(braucher, 1);
  const double E_Schaller =
      budget_rate(by_schaller, schaller, N, {"its concentration", "under the Schaller muons", "muon_uncert"});
  const double E_Braucher =
      budget_rate(by_braucher, braucher, N, {"its concentration", "under the Braucher muons", "muon_uncert"});

  // 5.
  qel_notice_stream() << "\n\n\nI am getting the erosion rate for a basin and the muon scaling is: " << muon_scheme
                      << "\n\n";
  QelCRNParameters().reset_scaling(muon_scheme);

  // 6: the upper and lower reference rates under the Schaller scheme, which
  // scale its basin sum and nothing else.
  const QelCRNParameters upper = scheme_set("Schaller", true, false);
  const QelCRNParameters lower = scheme_set("Schaller", false, true);
  BasinProduction by_upper = by_schaller, by_lower = by_schaller;
  // The concentration is proportional to the reference rate, so changing this one member is enough
  // and the copied sums stay valid. A reference rate raised by 8 percent gives the same equation
  // as inverting N / 1.08 with the Schaller sum.
  by_upper.reference_rate = upper.S_t * (beryllium ? upper.P0_10Be : upper.P0_26Al);
  by_lower.reference_rate = lower.S_t * (beryllium ? lower.P0_10Be : lower.P0_26Al);
  const double E_upper = budget_rate(by_upper, upper, N,
                                     {"its concentration",
                                      "under the Schaller muons with the reference production rate raised by its "
                                      "uncertainty",
                                      "production_uncert"});
  const double E_lower = budget_rate(by_lower, lower, N,
                                     {"its concentration",
                                      "under the Schaller muons with the reference production rate lowered by its "
                                      "uncertainty",
                                      "production_uncert"});

  return uncertainty_budget(E, E_plus, E_minus, E_Schaller, E_Braucher, E_upper, E_lower);
}

std::vector<double> QelCosmoBasin::full_CRN_erosion_analysis(double N, std::string nuclide, double sigma,
                                                             double prod_uncert_factor,
                                                             std::string muon_scheme) const
{
  const double factor = checked_factor(prod_uncert_factor);
  // Recorded before checked_nuclide replaces the name, since afterwards an unknown name can no
  // longer be told from a valid one. full_analysis needs it for its warning.
  const bool nuclide_was_valid = is_nuclide_name(nuclide);
  nuclide = checked_nuclide(nuclide, NuclideLine::Choos);
  // Runs before any sum, so an unusable sample stops the analysis at once. After it both N + sigma
  // and N - sigma are positive concentrations.
  check_sample(N, sigma, nuclide);
  require_scaling_vectors("full_CRN_erosion_analysis");
  return full_analysis(N, nuclide, nuclide_was_valid, sigma, factor, muon_scheme, nullptr, nullptr);
}

// Not const for the same reason as predict_CRN_erosion_nested. The analysis applies to the part of
// the basin without a known rate, and both branches below yield the same five values.
std::vector<double> QelCosmoBasin::full_CRN_erosion_analysis_nested(const QelRaster& known_erosion,
                                                                    const QelFlowInfo& flow, double N,
                                                                    std::string nuclide, double sigma,
                                                                    double prod_uncert_factor,
                                                                    std::string muon_scheme)
{
  const double factor = checked_factor(prod_uncert_factor);
  const bool nuclide_was_valid = is_nuclide_name(nuclide);
  nuclide = checked_nuclide(nuclide, NuclideLine::Choose);
  check_sample(N, sigma, nuclide);
  require_scaling_vectors("full_CRN_erosion_analysis_nested");
  check_grid("full_CRN_erosion_analysis_nested", known_erosion.get_NRows(), known_erosion.get_NCols());

  std::vector<double> result;
  double mean_of_known = 0;
  // This is asked before the depths are filled, so a basin with nothing to solve for is left
  // unchanged. The sample has been checked by then but does not influence the result in this
  // branch.
  if (all_rates_known(known_erosion, flow, mean_of_known))
  {
    // Every rate is the mean of the known rates: no spread.
    qel_notice_stream().digits(8) << "Hello from the nested basin analysis! I got the erosion rate!!!: "
                                  << mean_of_known << "\n\n\n";
    result = uncertainty_budget(mean_of_known, mean_of_known, mean_of_known, mean_of_known, mean_of_known,
                                mean_of_known, mean_of_known);
  }
  else
  {
    fill_missing_depths_for_nesting();
    result = full_analysis(N, nuclide, nuclide_was_valid, sigma, factor, muon_scheme, &known_erosion, &flow);
  }
  qel_notice_stream().digits(8) << "\n\nerate: " << result[0] << "\nExt uncert: " << result[1]
                                << "\nMuon uncert: " << result[2] << "\nProd uncert: " << result[3]
                                << "\ntotal uncert: " << result[4] << std::endl;
  return result;
}

// ---- Nested basins ----

bool QelCosmoBasin::has_valid_node_of_unknown_rate(const QelRaster& known_erosion, const QelFlowInfo& flow) const
{
  // The same conversion to float as in summarise. The two tests must agree, or a basin could be
  // sent to the inversion with no unknown node in its sum.
  const float nodata = static_cast<float>(NoDataValue);
  for (std::size_t i = 0; i < BasinNodes.size(); ++i)
    if (is_valid(i) &&
        known_erosion.get_data_element(flow.row_of_node(BasinNodes[i]), flow.col_of_node(BasinNodes[i])) ==
            nodata)
      return true;
  return false;
}

// Gives true, and sets mean_of_known, only when the basin has a valid node and each of its valid
// nodes has a known rate. On false mean_of_known keeps its earlier value, so callers must not use
// it then.
bool QelCosmoBasin::all_rates_known(const QelRaster& known_erosion, const QelFlowInfo& flow,
                                    double& mean_of_known) const
{
  // Only valid nodes take part in the forward model, so a basin whose
  // unknown rates all lie on nodata cells has nothing left to solve for; a
  // basin without valid nodes is left to the forward model's report.
  bool any_valid = false;
  for (std::size_t i = 0; i < BasinNodes.size() && !any_valid; ++i)
    any_valid = is_valid(i);
  // Without the first test a basin with no valid node would count as fully known, because it has
  // no node of unknown rate either.
  if (!any_valid || has_valid_node_of_unknown_rate(known_erosion, flow))
    return false;
  qel_notice_stream() << "There are no unknown erosion rates in this basin." << std::endl
                      << " Taking the average of the known erosion rates." << std::endl;
  mean_of_known = CalculateBasinMean(flow, known_erosion);
  return true;
}

// Acts only when both vectors are empty; if one is filled, the data supplied are left as they are.
// Zero depths give a weight of exp(0) = 1, the value at the surface. Once the vectors hold values,
// depth_form chooses the depth weighting in later calls on the same basin, and snow_shielding no
// longer enters the scaling.
void QelCosmoBasin::fill_missing_depths_for_nesting()
{
  if (!snow_eff_depth.empty() || !self_eff_depth.empty())
    return;
  qel_warning_stream() << "You don't seem to have populated the snow and self shielding vectors." << std::endl
                       << "Setting these to 0 shielding" << std::endl;
  populate_snow_and_self_eff_depth_vectors(0, 0);
}

// ---- Reports ----

void QelCosmoBasin::report_no_valid_node(const std::string& quantity) const
{
  // The quantity completes the sentence, so callers pass a noun phrase that fits after "its".
  qel_warning_stream() << "Warning: QelCosmoBasin: the basin at junction " << Junction
                       << " has no node with elevation and shielding data; its " << quantity << " is nodata ("
                       << NoDataValue << ")." << std::endl;
}

void QelCosmoBasin::report_no_rate(double N, const std::string& reason, const std::string& outcome) const
{
  qel_warning_stream() << "Warning: QelCosmoBasin: no erosion rate of the basin at junction " << Junction
                       << " explains the concentration " << N << " atoms/g (" << reason << "); " << outcome << " ("
                       << NoDataValue << ")." << std::endl;
}

// N is the concentration of the failed run, which may be the measured one shifted by its
// uncertainty, while E is the main rate, which remains valid.
void QelCosmoBasin::report_lost_uncertainty(double E, double N, const BudgetRun& run, const std::string& reason) const
{
  // The message is gathered in one named stream because the condition is optional: the two runs
  // with a shifted concentration leave it empty, while the muon and production runs name their
  // scheme.
  QelReportStream warning = qel_warning_stream();
  warning << "Warning: QelCosmoBasin: the basin at junction " << Junction << " has the erosion rate " << E
          << " g/cm^2/yr, but no rate explains " << run.quantity << ", " << N << " atoms/g";
  if (!run.condition.empty())
    warning << ", " << run.condition;
  warning << " (" << reason << "); the rate stands, but its " << run.uncertainty << " and total_uncert are nodata ("
          << NoDataValue << ")." << std::endl;
}
