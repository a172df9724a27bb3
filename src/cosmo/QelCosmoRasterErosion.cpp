// QelCosmoRaster: effective erosion rates (g/cm^2/yr) of the material that
// feeds a stream sample. The first guess from a spallation-only formula, the
// inversion of a measured concentration into the uniform erosion rate of the
// basin above the sample, and two erosion-rate rasters.
#include "cosmo/QelCosmoRaster.hpp"
#include "cosmo/QelCosmoRasterInternal.hpp"

#include "landforms/QelRasterMaker.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>

using namespace qel_cosmo_raster_detail;

namespace
{
constexpr float kNoData = -9999;
constexpr float kRockDensity = 2650;
// Far more than the bisection ever needs: each step halves the bracket.
constexpr int kMaxBisectionSteps = 200;

// The forward model of a basin at a uniform erosion rate e: the mean, over
// the basin's nodes with production scaling and topographic shielding, of
// each node's steady-state concentration (which is the flux-weighted mix
// when every node erodes at e), a node without snow or self shielding having
// none. The production and shielding of each node are folded into its
// fractions once, since they do not depend on e.
class BasinForwardModel
{
  public:
    BasinForwardModel(const NuclideForms& nuclide, const std::string& muon_scaling, const QelRaster& production,
                      const QelRaster& topographic, const QelRaster& self, const QelRaster& snow,
                      const QelFlowInfo& flow, const std::vector<int>& nodes, float object_nodata)
        : Nuclide(nuclide), Parameters(nuclide, muon_scaling, false, false)
    {
      check_same_sizes("calculate_eff_erate_from_conc", {&production, &topographic, &self, &snow});
      QelRaster::check_same_size("QelCosmoRaster::calculate_eff_erate_from_conc", flow.get_NRows(),
                                 flow.get_NCols(), production.get_NRows(), production.get_NCols());
      const TNT::Array2D<float> P = production.get_RasterData_shared(), T = topographic.get_RasterData_shared(),
                                S = self.get_RasterData_shared(), N = snow.get_RasterData_shared();
      const float nodata[4] = {nodata_of(production), nodata_of(topographic), nodata_of(self), nodata_of(snow)};
      for (int node : nodes)
      {
        int row = 0, col = 0;
        flow.retrieve_current_row_and_col(node, row, col);
        const float production_scaling = P[row][col], shielding = T[row][col];
        if (!is_valid(production_scaling, object_nodata, nodata[0]) || !is_valid(shielding, object_nodata, nodata[1]))
          continue;
        const float self_depth = depth_or_zero(S[row][col], object_nodata, nodata[2]);
        const float snow_depth = depth_or_zero(N[row][col], object_nodata, nodata[3]);
        const QelCRNParameters& folded = Parameters.fold(shielding * production_scaling);
        Nodes.push_back({folded.*Nuclide.fractions, snow_depth, self_depth + snow_depth});
      }
      Particle.create(0, 0, 0, 0, 0, 0);
    }

    bool empty() const { return Nodes.empty(); }

    float prediction(float e)
    {
      QelCRNParameters& params = Parameters.parameters();
      double sum = 0;
      std::size_t count = 0;
      for (const Node& node : Nodes)
      {
        params.*Nuclide.fractions = node.fractions;
        (Particle.*Nuclide.steady_state_depth_averaged)(e, params, node.top, node.bottom);
        const double C = static_cast<float>(Particle.*Nuclide.concentration);
        if (std::isfinite(C))
        {
          sum += C;
          ++count;
        }
      }
      return count == 0 ? kNoData : static_cast<float>(sum / static_cast<double>(count));
    }

  private:
    struct Node
    {
        std::array<double, 4> fractions;
        float top, bottom;
    };
    const NuclideForms& Nuclide;
    CellParameters Parameters;
    QelCRNParticle Particle;
    std::vector<Node> Nodes;
};

// The closest predictions below and above the measurement so far and the
// rates that gave them: a prediction below the measurement means the rate
// is too high (an upper bracket), above it too low (a lower bracket).
struct Brackets
{
    float closest_negative = -1e11f, closest_positive = 1e11f;
    double upper, lower;

    explicit Brackets(double start) : upper(start), lower(start) {}
    // Whether a rate of 0 or more is known whose prediction lies above the
    // measurement, and one above 0 whose prediction lies below it.
    bool has_lower() const { return closest_positive < 1e11f && lower >= 0; }
    bool has_upper() const { return closest_negative > -1e11f && upper > 0; }
    void update(double e, float difference)
    {
      // A rate that predicts the measurement closes both brackets on it.
      if (difference == 0)
      {
        closest_negative = closest_positive = 0;
        upper = lower = e;
        return;
      }
      if (difference < 0 && difference > closest_negative)
      {
        closest_negative = difference;
        upper = e;
      }
      if (difference > 0 && difference < closest_positive)
      {
        closest_positive = difference;
        lower = e;
      }
    }
};

float midpoint(const Brackets& b) { return static_cast<float>((b.upper - b.lower) * 0.5 + b.lower); }

// The finite-difference step (0.0001) and the tolerance (1e-7) of the
// search, in g/cm^2/yr, hold for rates of 0.001 g/cm^2/yr (about 4 m/Myr at
// 2650 kg/m^3) and faster; for slower rates both shrink with the rate, so
// that a slowly eroding basin is solved to the same relative precision
// instead of to 1e-7 g/cm^2/yr, which is 1 % of a rate of 1e-5.
double precision_scale(double e) { return std::min(1.0, std::max(e / 0.001, 1e-4)); }
constexpr double kDifferenceStep = 0.0001;
constexpr double kTolerance = 1e-7;
// The slowest rate the search steps down to before it tries 0, and the
// fastest it steps up to (g/cm^2/yr), a tenfold step at a time: the forward
// model falls with the rate from its value at 0 towards 0, so every
// concentration between them is bracketed on the way.
constexpr double kSlowestRate = 1e-7;
constexpr double kFastestRate = 1e30;
constexpr double kRateFactor = 10;

// Completes the brackets where Newton's method found rates on one side of
// the measurement only: up from the fastest rate that predicts too much,
// down from the slowest that predicts too little, and last 0. Returns the
// number of evaluations.
template <class Evaluate>
int expand_to_bracket(Brackets& brackets, double e0, Evaluate& evaluate)
{
  int evaluations = 0;
  double e = std::max(brackets.has_lower() ? brackets.lower : e0, kSlowestRate);
  while (!brackets.has_upper() && e < kFastestRate)
  {
    e = std::min(e * kRateFactor, kFastestRate);
    evaluate(e);
    ++evaluations;
  }
  if (!brackets.has_upper())
    return evaluations;
  e = brackets.upper;
  while (!brackets.has_lower() && e > kSlowestRate)
  {
    e = std::max(e / kRateFactor, kSlowestRate);
    evaluate(e);
    ++evaluations;
  }
  if (!brackets.has_lower())
  {
    evaluate(0);
    ++evaluations;
  }
  return evaluations;
}

// Why no rate brackets the measurement: the model gives no number, the
// basin holds less without erosion, or more at the fastest rate searched.
void report_no_bracket(const Brackets& brackets, float C_m, BasinForwardModel& model)
{
  const float at_rest = model.prediction(0);
  const bool too_high = at_rest != kNoData && !brackets.has_lower();
  const float at_fastest = at_rest == kNoData || too_high ? kNoData : model.prediction(kFastestRate);
  QelReportStream warning = qel_warning_stream();
  warning.digits(8) << "Warning: QelCosmoRaster::calculate_eff_erate_from_conc: ";
  if (at_rest == kNoData)
    warning << "the forward model of the basin predicts no concentration (its production is not a number)";
  else if (too_high)
    warning << "the measured concentration " << C_m << " is more than the " << at_rest
            << " atoms/g the basin holds when it does not erode";
  else
    warning << "the measured concentration " << C_m << " is less than the " << at_fastest << " atoms/g the basin "
            << "holds at " << kFastestRate << " g/cm^2/yr, the fastest rate searched";
  warning << "; no uniform erosion rate of the basin gives it; its erosion rate is nodata (-9999)." << std::endl;
}
}  // namespace

float QelCosmoRaster::get_erate_guess(float concentration, std::string nuclide, std::string muon_scaling,
                                      QelRaster& production, QelRaster& topographic, QelRaster&, QelRaster&,
                                      QelFlowInfo& flow, int outlet_node)
{
  const NuclideForms& forms = select_nuclide(nuclide);
  QelCRNParticle particle;
  particle.create(0, 0, 0, 0, 0, 0);
  QelCRNParameters params;
  reset_scaling(params, muon_scaling);
  check_same_sizes("get_erate_guess", {&production, &topographic});

  // Mean production x shielding over the basin's nodes where both are data.
  const float nodata = nodata_of(topographic);
  const TNT::Array2D<float> P = production.get_RasterData_shared(), T = topographic.get_RasterData_shared();
  double sum = 0;
  long long count = 0;
  for (int node : flow.get_upslope_nodes_include_outlet(outlet_node))
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    if (P[row][col] != nodata && T[row][col] != nodata)
    {
      sum += P[row][col] * T[row][col];
      ++count;
    }
  }
  if (count == 0)
  {
    qel_warning_stream() << "Warning: QelCosmoRaster::get_erate_guess: no node of the basin above node " << outlet_node
                         << " has production scaling and topographic shielding; the erosion rate is nodata (-9999)."
                         << std::endl;
    return kNoData;
  }
  const float S = static_cast<float>(sum / static_cast<double>(count));
  params.scale_F_values(S, forms.flags);
  params.set_neutron_scaling(S, 1, 1);
  particle.*forms.concentration = concentration;
  const float E_m = static_cast<float>(forms.neutron_only_erosion(particle, kRockDensity, params));
  return static_cast<float>(particle.convert_m_to_gpercm2(E_m, kRockDensity));
}

float QelCosmoRaster::calculate_eff_erate_from_conc(float concentration, std::string nuclide,
                                                    std::string muon_scaling, QelRaster& unused_first,
                                                    QelRaster& production, QelRaster& topographic, QelRaster& self,
                                                    QelRaster& snow, QelRaster&, QelFlowInfo& flow, int outlet_node,
                                                    float& predicted_concentration, QelErateSearch* outcome)
{
  (void)unused_first;
  QelErateSearch ignored = QelErateSearch::Found;
  QelErateSearch& result = outcome ? *outcome : ignored;
  result = QelErateSearch::Found;
  const float C_m = concentration;
  const float e0 =
      get_erate_guess(C_m, nuclide, muon_scaling, production, topographic, self, snow, flow, outlet_node);
  BasinForwardModel model(select_nuclide(nuclide), muon_scaling, production, topographic, self, snow, flow,
                          flow.get_upslope_nodes_include_outlet(outlet_node), static_cast<float>(NoDataValue));
  if (e0 == kNoData || model.empty())
  {
    qel_warning_stream() << "Warning: QelCosmoRaster::calculate_eff_erate_from_conc: the basin above node "
                         << outlet_node
                         << " has no node with production scaling and shielding; its erosion rate is nodata (-9999)."
                         << std::endl;
    predicted_concentration = kNoData;
    result = QelErateSearch::NoProduction;
    return kNoData;
  }

  Brackets brackets(e0);
  float prediction = kNoData;
  auto evaluate = [&](double e) {
    prediction = model.prediction(static_cast<float>(e));
    const float difference = prediction - C_m;
    brackets.update(e, difference);
    return difference;
  };

  // Newton phase: at most six updates, the slope by a forward difference.
  int n = 0;
  double e = e0;
  bool converged = false;
  while (true)
  {
    const float difference = evaluate(e);
    const float at_current = prediction;
    const double h = kDifferenceStep * precision_scale(e);
    const float ahead = model.prediction(static_cast<float>(e + h));
    prediction = at_current;
    const double slope = (ahead - C_m - difference) / h;
    if (slope == 0 || std::isnan(slope))
    {
      n = 6;
      break;
    }
    double step = difference / slope;
    if (step > e)
      step = 0.5 * e;
    const double tolerance = kTolerance * precision_scale(e);
    e -= step;
    ++n;
    if (n > 5)
      break;
    if (!(std::fabs(step) > tolerance))
    {
      converged = true;
      break;
    }
  }

  if (!converged)
  {
    n += expand_to_bracket(brackets, e0, evaluate);
    if (!brackets.has_lower() || !brackets.has_upper())
    {
      report_no_bracket(brackets, C_m, model);
      predicted_concentration = kNoData;
      result = QelErateSearch::NoUniformRate;
      return kNoData;
    }
    qel_notice_stream().digits(8) << "erate brackets: " << brackets.upper << " , " << brackets.lower << std::endl;
    e = midpoint(brackets);
    for (int step = 0;; ++step)
    {
      if (step == kMaxBisectionSteps)
      {
        qel_warning_stream()
            << "Warning: QelCosmoRaster::calculate_eff_erate_from_conc: the bisection did not settle in "
            << kMaxBisectionSteps << " steps; the last estimate is returned." << std::endl;
        break;
      }
      ++n;
      evaluate(e);
      const float next = midpoint(brackets);
      const double change = std::fabs(e - next);
      e = next;
      if (change <= kTolerance * precision_scale(next))
        break;
    }
  }

  // The prediction reported is the one at the rate returned, not at the
  // rate before the last update.
  prediction = model.prediction(static_cast<float>(e));
  qel_notice_stream().digits(8) << "I got an erosion rate after " << n << " steps! It is: " << e << std::endl
                                << "Conc is: " << C_m << " and predicted conc is: " << prediction << std::endl;
  // The end of a search that missed is a bracket, not a rate: the
  // measurement lies beyond what any uniform rate gives (snow or self
  // shielding that stops production, negative shielding, a concentration
  // above saturation), and a rate below 0 is no erosion rate either.
  const bool misses = !(std::fabs(prediction - C_m) <= 0.02 * std::fabs(C_m));
  if (misses || !(e > 0) || !std::isfinite(e))
  {
    if (misses)
      qel_warning_stream() << "Warning: QelCosmoRaster::calculate_eff_erate_from_conc: the predicted concentration "
                           << prediction << " misses the measured concentration " << C_m
                           << " by more than 2 %; no uniform erosion rate of "
                           << "the basin gives it; its erosion rate is nodata (-9999)." << std::endl;
    else
      qel_warning_stream() << "Warning: QelCosmoRaster::calculate_eff_erate_from_conc: the measured concentration "
                           << C_m << " is predicted only at the rate " << e
                           << ", which is not above 0; no uniform erosion rate of "
                           << "the basin gives it; its erosion rate is nodata (-9999)." << std::endl;
    predicted_concentration = kNoData;
    result = QelErateSearch::NoUniformRate;
    return kNoData;
  }
  predicted_concentration = prediction;
  return static_cast<float>(e);
}

QelRaster QelCosmoRaster::make_eff_erate_raster_from_known_erate_and_float_erate(float uniform_erosion_rate,
                                                                                 QelRaster& known, int outlet_node,
                                                                                 QelFlowInfo& flow)
{
  QelRaster::check_same_size("QelCosmoRaster::make_eff_erate_raster_from_known_erate_and_float_erate",
                             flow.get_NRows(), flow.get_NCols(), known.get_NRows(), known.get_NCols());
  const float nodata = nodata_of(known);
  const TNT::Array2D<float> known_rates = known.get_RasterData_shared();
  TNT::Array2D<float> grid(known.get_NRows(), known.get_NCols(), uniform_erosion_rate);
  for (int node : flow.get_upslope_nodes_include_outlet(outlet_node))
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    if (known_rates[row][col] != nodata)
      grid[row][col] = known_rates[row][col];
  }
  return QelRaster(known.grid_header().with_nodata(static_cast<int>(nodata)), grid);
}

QelRaster QelCosmoRaster::calculate_landslide_dump_erate(QelRaster& background, QelRaster& landslide)
{
  check_same_sizes("calculate_landslide_dump_erate", {&background, &landslide});
  const float nodata = nodata_of(background);
  const TNT::Array2D<float> b = background.get_RasterData_shared(), l = landslide.get_RasterData_shared();
  TNT::Array2D<float> grid(background.get_NRows(), background.get_NCols(), nodata);
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
      if (b[row][col] != nodata)
        grid[row][col] = l[row][col] != nodata ? std::max(b[row][col], l[row][col]) : b[row][col];
  return QelRaster(background.grid_header().with_nodata(static_cast<int>(nodata)), grid);
}
