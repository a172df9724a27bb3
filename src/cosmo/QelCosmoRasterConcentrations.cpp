// QelCosmoRaster: forward models of in-situ nuclides on a grid. The
// concentration a surface sample of each cell would carry (at steady state
// or after a step change of the erosion rate), and the concentration a
// stream sample would carry: cell concentrations mixed by the flux of eroded
// material over a basin, or over every node's upslope area at once.
#include "cosmo/QelCosmoRaster.hpp"
#include "cosmo/QelCosmoRasterInternal.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

#include <sstream>

namespace qel_cosmo_raster_detail
{
namespace
{
// Computes every grid cell from a table of member pointers picked once by nuclide name, so one set
// of loops serves all three nuclides. The steady-state overloads read their inputs through
// SteadyStateCells, and the step-change method runs its own loop over the same kind of folded
// parameters. The accumulated overloads take finished concentrations and erosion rates instead.
// They gather them through MixingCells as two running sums and divide only at the end, either once
// for a node list or at each node after the sums have been passed downstream. Sizes are checked
// before any cell is read.
const NuclideForms kBeryllium10{
    &QelCRNParameters::F_10Be, &QelCRNParticle::Conc_10Be, &QelCRNParticle::update_10Be_SSfull_depth_integrated,
    &QelCRNParticle::update_10Be_step_change,
    [](const QelCRNParticle& p, double rho, const QelCRNParameters& params) {
      // The 10Be and 26Al functions return a pair of which only the first value is wanted, while
      // the 14C one returns a plain number. The lambdas hide that difference behind one signature.
      return p.apparent_erosion_10Be_neutron_only(rho, params).first;
    },
    {true, false, false, false}};
const NuclideForms kAluminium26{
    &QelCRNParameters::F_26Al, &QelCRNParticle::Conc_26Al, &QelCRNParticle::update_26Al_SSfull_depth_integrated,
    &QelCRNParticle::update_26Al_step_change,
    [](const QelCRNParticle& p, double rho, const QelCRNParameters& params) {
      return p.apparent_erosion_26Al_neutron_only(rho, params).first;
    },
    {false, true, false, false}};
const NuclideForms kCarbon14{
    &QelCRNParameters::F_14C, &QelCRNParticle::Conc_14C, &QelCRNParticle::update_14C_SSfull_depth_integrated,
    &QelCRNParticle::update_14C_step_change,
    [](const QelCRNParticle& p, double rho, const QelCRNParameters& params) {
      return p.apparent_erosion_14C_neutron_only(rho, params);
    },
    {false, false, false, true}};
}  // namespace

// The match is exact and case-sensitive: "be10" or an empty name is not an error but gives a
// warning and the 10Be table. The reference returned points to a namespace-scope constant, so
// callers may keep it, as SteadyStateCells does.
const NuclideForms& select_nuclide(const std::string& name)
{
  if (name == "Be10")
    return kBeryllium10;
  if (name == "Al26")
    return kAluminium26;
  if (name == "C14")
    return kCarbon14;
  qel_warning_stream() << "QelBasin line 1583, You didn't choose a valid nuclide. Defaulting"
                       << " to 10Be." << std::endl;
  return kBeryllium10;
}

// If both uncertainty flags are set, plus wins, because minus is looked at only when plus is
// false. With neither set, the production rates stay as the scaling scheme left them.
CellParameters::CellParameters(const NuclideForms& nuclide, const std::string& muon_scaling, bool uncertainty_plus,
                               bool uncertainty_minus)
    : Nuclide(nuclide)
{
  Folded.reset_scaling(muon_scaling);
  if (uncertainty_plus)
    Folded.set_P0_CRONUS_uncertainty_plus();
  else if (uncertainty_minus)
    Folded.set_P0_CRONUS_uncertainty_minus();
  // Must come last: it records the fractions as they stand after the scaling scheme and the
  // uncertainty have been applied, before any cell's scaling is folded in.
  Unfolded = Folded.*Nuclide.fractions;
}

// Compares each raster with the first in the list, by row and column counts alone. The operation
// name serves only to label the check.
void check_same_sizes(const char* operation, const std::vector<const QelRaster*>& rasters)
{
  for (const QelRaster* raster : rasters)
    QelRaster::check_same_size(std::string("QelCosmoRaster::") + operation, rasters[0]->get_NRows(),
                               rasters[0]->get_NCols(), raster->get_NRows(), raster->get_NCols());
}
}  // namespace qel_cosmo_raster_detail

using namespace qel_cosmo_raster_detail;

namespace
{
// The inputs of the steady-state concentration at one cell and the model
// that computes it.
class SteadyStateCells
{
  public:
    // The initialiser of Nodata runs production, topographic, self, snow, erosion, which is not
    // the order of the arrays before it. The indices used in at() depend on this order, so erosion
    // is number 4.
    SteadyStateCells(const std::string& nuclide, const std::string& muon_scaling, const QelRaster& E,
                     const QelRaster& production, const QelRaster& topographic, const QelRaster& self,
                     const QelRaster& snow, float object_nodata, bool plus, bool minus)
        : Nuclide(select_nuclide(nuclide)), Parameters(Nuclide, muon_scaling, plus, minus),
          Erate(E.get_RasterData_shared()), Production(production.get_RasterData_shared()),
          Topographic(topographic.get_RasterData_shared()), Self(self.get_RasterData_shared()),
          Snow(snow.get_RasterData_shared()), ObjectNodata(object_nodata),
          Nodata{nodata_of(production), nodata_of(topographic), nodata_of(self), nodata_of(snow), nodata_of(E)}
    {
      // Runs before any cell is read, so at() can index all five arrays with one row and column.
      check_same_sizes("calculate_CRN_concentration_raster", {&production, &E, &topographic, &self, &snow});
      Particle.create(0, 0, 0, 0, 0, 0);
    }

    // The result at one cell; `nodata` where the production scaling, the
    // topographic shielding or the erosion rate is invalid or the model gives
    // no number. A cell without self or snow shielding has none.
    float at(int row, int col, float nodata)
    {
      const float P = Production[row][col], T = Topographic[row][col], E = Erate[row][col];
      // Each value is tested against two no-data values, that of the calling object and that of
      // its own raster, since the two may differ.
      if (!is_valid(P, ObjectNodata, Nodata[0]) || !is_valid(T, ObjectNodata, Nodata[1]) ||
          !is_valid(E, ObjectNodata, Nodata[4]))
        return nodata;
      const float S = depth_or_zero(Self[row][col], ObjectNodata, Nodata[2]);
      const float N = depth_or_zero(Snow[row][col], ObjectNodata, Nodata[3]);
      // Shielding and production scaling act as a single factor: 0.9 and 1.2 give 1.08. The
      // reference is to parameters shared by all cells, so it has to be used before the next call
      // of fold.
      QelCRNParameters& params = Parameters.fold(T * P);
      // Snow lies above the sample and self shielding is the sample's own thickness, so the
      // average runs from below the snow to the sample's base. With snow 5 and self 20 that is
      // depth 5 to 25; with neither, both limits are 0.
      const float top = N;
      const float bottom = S + N;
      (Particle.*Nuclide.steady_state_depth_averaged)(E, params, top, bottom);
      const float C = static_cast<float>(Particle.*Nuclide.concentration);
      return std::isfinite(C) ? C : nodata;
    }

  private:
    // Members are initialised in the order of declaration, and Parameters is built from Nuclide,
    // so Nuclide has to stay ahead of it.
    const NuclideForms& Nuclide;
    CellParameters Parameters;
    QelCRNParticle Particle;
    const TNT::Array2D<float> Erate, Production, Topographic, Self, Snow;
    const float ObjectNodata;
    const float Nodata[5];
};

// The header stores the no-data value as an int, so cells filled with nodata_of(model) match the
// header only if that value is a whole number, such as -9999.
QelRaster raster_like(const QelRaster& model, const TNT::Array2D<float>& grid)
{
  return QelRaster(model.grid_header().with_nodata(static_cast<int>(nodata_of(model))), grid);
}

// The sums of an accumulated concentration: C E W over E W.
struct FluxSums
{
    // Kept apart until the end because ratios cannot be added. Cells with C 100 at rate 1 and C
    // 400 at rate 3 give 1300 atoms over a flux of 4, so 325, not the plain mean of 250.
    double atoms = 0, flux = 0;
};

// The mixing inputs at the nodes of a flow routing; the weight raster is
// optional.
class MixingCells
{
  public:
    // Without a weight raster, Weight is an empty array and its no-data value a filler 0. Neither
    // may be read unless HasWeight is true.
    MixingCells(const char* operation, const QelRaster& C, const QelRaster& E, const QelRaster* W,
                const QelFlowInfo& flow)
        : Concentration(C.get_RasterData_shared()), Erate(E.get_RasterData_shared()),
          Weight(W ? W->get_RasterData_shared() : TNT::Array2D<float>()), HasWeight(W != nullptr),
          Nodata{nodata_of(C), nodata_of(E), W ? nodata_of(*W) : 0.0f}
    {
      check_same_sizes(operation, {&C, &E});
      if (W)
        check_same_sizes(operation, {&C, W});
      // Nodes are turned into rows and columns by the flow routing, so its grid has to match the
      // rasters as well.
      QelRaster::check_same_size(std::string("QelCosmoRaster::") + operation, flow.get_NRows(), flow.get_NCols(),
                                 C.get_NRows(), C.get_NCols());
    }

    // Adds a cell's share; cells where any input is nodata add nothing.
    void add(int row, int col, FluxSums& sums) const
    {
      const float c = Concentration[row][col], e = Erate[row][col];
      // A cell with a rate of 0 passes this test but adds 0 to both sums, so its concentration has
      // no influence on the mix.
      if (c == Nodata[0] || e == Nodata[1] || std::isnan(c) || std::isnan(e))
        return;
      double flux = e;
      if (HasWeight)
      {
        const float w = Weight[row][col];
        if (w == Nodata[2] || std::isnan(w))
          return;
        // The weight scales atoms and flux alike: c 1000, e 2 and w 0.5 add 1000 atoms and a flux
        // of 1. A weight that is the same everywhere therefore cancels out.
        flux *= w;
      }
      sums.atoms += static_cast<double>(c) * flux;
      sums.flux += flux;
    }

  private:
    const TNT::Array2D<float> Concentration, Erate, Weight;
    const bool HasWeight;
    const float Nodata[3];
};

float mixed_concentration(const char* operation, QelRaster& C, QelRaster& E, QelRaster* W, QelFlowInfo& flow,
                          const std::vector<int>& nodes)
{
  const MixingCells cells(operation, C, E, W, flow);
  FluxSums sums;
  for (int node : nodes)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    cells.add(row, col, sums);
  }
  // Guards the division. It catches an empty node list, a basin without data and one where the
  // rates or weights are all 0.
  if (sums.flux == 0)
  {
    qel_warning_stream().counting(static_cast<long long>(nodes.size()))
        << "Warning: QelCosmoRaster::calculate_accumulated_CRN_concentration: none of the " << nodes.size()
        << " nodes has data with a nonzero erosion rate; the accumulated concentration is nodata (-9999)." << std::endl;
    // A fixed value, whatever no-data value the rasters use.
    return -9999;
  }
  return static_cast<float>(sums.atoms / sums.flux);
}

// At every node the mixed concentration of its upslope area: one pass over
// the stack from its end, each node handing its sums on to its receiver.
QelRaster mixed_concentration_raster(QelRaster& C, QelRaster& E, QelRaster* W, QelFlowInfo& flow)
{
  const MixingCells cells("calculate_accumulated_CRN_concentration", C, E, W, flow);
  const std::vector<int>& stack = flow.get_SVector();
  const std::vector<int>& receivers = flow.get_Receivers();
  // Indexed by node number, not by position in the stack.
  std::vector<FluxSums> sums(static_cast<std::size_t>(flow.get_NDataNodes()));
  flow.for_each_node_cell([&](int node, int row, int col) { cells.add(row, col, sums[node]); });
  if (!W)
    qel_notice_stream() << "Got atoms flux..." << std::endl;
  // The test comes before the decrement, so the unsigned counter never wraps within the loop:
  // three nodes are visited as 2, 1, 0, and an empty stack not at all. The walk relies on
  // receivers standing before their donors in the stack, so that a node's sums are complete when
  // it hands them on.
  for (std::size_t position = stack.size(); position-- > 0;)
  {
    const int node = stack[position];
    const int receiver = receivers[node];
    // A node that is its own receiver ends a flow path; handing on to itself would double its
    // sums.
    if (receiver != node)
    {
      sums[receiver].atoms += sums[node].atoms;
      sums[receiver].flux += sums[node].flux;
    }
  }
  if (!W)
    qel_notice_stream() << "got accumulated CRN..." << std::endl << "got accumulated erosion...";

  const float nodata = nodata_of(C);
  TNT::Array2D<float> grid(flow.get_NRows(), flow.get_NCols(), nodata);
  flow.for_each_node_cell([&](int node, int row, int col) {
    // Nodes with no flux upslope keep the no-data fill, without the warning that the single-basin
    // version gives.
    if (sums[node].flux != 0)
    {
      const float value = static_cast<float>(sums[node].atoms / sums[node].flux);
      grid[row][col] = std::isfinite(value) ? value : nodata;
    }
  });
  if (!W)
    qel_notice_stream() << "got the accumulated concentration." << std::endl;
  return QelRaster(flow.grid_header().with_nodata(static_cast<int>(nodata)), grid);
}
}  // namespace

// ---- Steady-state concentration rasters ----

QelRaster QelCosmoRaster::calculate_CRN_concentration_raster(std::string nuclide, std::string muon_scaling,
                                                             QelRaster& E, QelRaster& production,
                                                             QelRaster& topographic, QelRaster& self,
                                                             QelRaster& snow, bool plus, bool minus)
{
  SteadyStateCells cells(nuclide, muon_scaling, E, production, topographic, self, snow,
                         static_cast<float>(NoDataValue), plus, minus);
  // Invalid cells and the returned header both take the production raster's no-data value.
  const float nodata = nodata_of(production);
  TNT::Array2D<float> grid(production.get_NRows(), production.get_NCols(), nodata);
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
      grid[row][col] = cells.at(row, col, nodata);
  return raster_like(production, grid);
}

QelRaster QelCosmoRaster::calculate_CRN_concentration_raster(std::string nuclide, std::string muon_scaling,
                                                             QelRaster& E, QelRaster& production,
                                                             QelRaster& topographic, QelRaster& self,
                                                             QelRaster& snow, QelFlowInfo& flow,
                                                             std::vector<int> nodes, bool plus, bool minus)
{
  SteadyStateCells cells(nuclide, muon_scaling, E, production, topographic, self, snow,
                         static_cast<float>(NoDataValue), plus, minus);
  QelRaster::check_same_size("QelCosmoRaster::calculate_CRN_concentration_raster", flow.get_NRows(),
                             flow.get_NCols(), production.get_NRows(), production.get_NCols());
  const float nodata = nodata_of(production);
  TNT::Array2D<float> grid(production.get_NRows(), production.get_NCols(), nodata);
  // An empty list is not fatal: the result is a raster holding no data anywhere.
  if (nodes.empty())
    qel_warning_stream() << "Warning, the upslope nodes vector is empty" << std::endl;
  for (int node : nodes)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    // Only listed nodes are computed and the rest of the grid stays nodata. A node listed twice is
    // merely computed again.
    grid[row][col] = cells.at(row, col, nodata);
  }
  return raster_like(production, grid);
}

QelRaster QelCosmoRaster::calculate_CRN_concentration_raster(std::string nuclide, std::string muon_scaling,
                                                             QelRaster& E, QelRaster& production,
                                                             QelRaster& topographic, QelRaster& self,
                                                             QelRaster& snow, QelFlowInfo& flow, int outlet_node,
                                                             bool plus, bool minus)
{
  return calculate_CRN_concentration_raster(nuclide, muon_scaling, E, production, topographic, self, snow, flow,
                                            flow.get_upslope_nodes_include_outlet(outlet_node), plus, minus);
}

// ---- Step change ----

QelRaster QelCosmoRaster::calculate_CRN_concentration_raster_step_change(
    std::string nuclide, std::string muon_scaling, QelRaster& erosion_rate, QelRaster& time_since_change,
    QelRaster& production, QelRaster& topographic, float old_erosion_rate, float new_erosion_rate,
    float rock_density, bool plus, bool minus)
{
  const char* const operation = "calculate_CRN_concentration_raster_step_change";
  check_same_sizes(operation, {&production, &topographic, &erosion_rate, &time_since_change});
  const NuclideForms& forms = select_nuclide(nuclide);
  CellParameters parameters(forms, muon_scaling, plus, minus);
  QelCRNParticle particle;
  particle.create(0, 0, 0, 0, 0, 0);

  // m/yr to g/cm^2/yr: the rate times the density in single precision, then
  // x 0.1.
  auto effective = [rock_density](float rate) { return static_cast<float>((rate * rock_density) * 0.1); };
  // Both rates pass through the same conversion as each cell's rate, which the exact comparison
  // further down relies on. For example, 0.0001 m/yr at 2650 kg/m^3 becomes 0.0265 g/cm^2/yr.
  const float E_old = effective(old_erosion_rate), E_new = effective(new_erosion_rate);

  const float object_nodata = static_cast<float>(NoDataValue);
  const float nodata = nodata_of(production);
  // Has to keep the order of inputs below, since one index k reads both.
  const float input_nodata[4] = {nodata, nodata_of(topographic), nodata_of(erosion_rate),
                                 nodata_of(time_since_change)};
  const TNT::Array2D<float> inputs[4] = {production.get_RasterData_shared(), topographic.get_RasterData_shared(),
                                         erosion_rate.get_RasterData_shared(),
                                         time_since_change.get_RasterData_shared()};
  TNT::Array2D<float> grid(production.get_NRows(), production.get_NCols(), nodata);
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
    {
      bool valid = true;
      for (int k = 0; k < 4 && valid; ++k)
        valid = is_valid(inputs[k][row][col], object_nodata, input_nodata[k]);
      if (!valid)
        continue;
      QelCRNParameters& params = parameters.fold(inputs[1][row][col] * inputs[0][row][col]);
      const float E_cell = effective(inputs[2][row][col]);
      const float time = inputs[3][row][col];
      // A time of 0 or less means no change has happened yet, so the cell gets the steady state at
      // its own rate, at depth 0 without snow or self shielding.
      if (time > 0)
      {
        // The step-change model uses the two rates passed in, not the raster, so a cell that has
        // changed must already carry the new rate exactly.
        if (E_cell != E_new)
        {
          std::ostringstream message;
          message << "Something is fishy, you have a step change but this erate " << E_cell
                  << " is not the same as the new erate " << E_new;
          qel_fatal(message.str());
        }
        (particle.*forms.step_change)(E_old, E_new, time, params);
      }
      else
        (particle.*forms.steady_state_depth_averaged)(E_cell, params, 0, 0);
      const float C = static_cast<float>(particle.*forms.concentration);
      grid[row][col] = std::isfinite(C) ? C : nodata;
    }
  return raster_like(production, grid);
}

// ---- Accumulated concentrations ----

float QelCosmoRaster::calculate_accumulated_CRN_concentration(QelRaster& C, QelRaster& E, QelFlowInfo& flow,
                                                              int outlet_node)
{
  // The outlet's own cell counts towards the mix.
  return mixed_concentration("calculate_accumulated_CRN_concentration", C, E, nullptr, flow,
                             flow.get_upslope_nodes_include_outlet(outlet_node));
}

float QelCosmoRaster::calculate_accumulated_CRN_concentration(QelRaster& C, QelRaster& E, QelRaster& W,
                                                              QelFlowInfo& flow, int outlet_node)
{
  return mixed_concentration("calculate_accumulated_CRN_concentration", C, E, &W, flow,
                             flow.get_upslope_nodes_include_outlet(outlet_node));
}

float QelCosmoRaster::calculate_accumulated_CRN_concentration(QelRaster& C, QelRaster& E, QelFlowInfo& flow,
                                                              std::vector<int> nodes)
{
  // The list is used as given: it need not form a basin, and a node named twice counts twice.
  return mixed_concentration("calculate_accumulated_CRN_concentration", C, E, nullptr, flow, nodes);
}

float QelCosmoRaster::calculate_accumulated_CRN_concentration(QelRaster& C, QelRaster& E, QelRaster& W,
                                                              QelFlowInfo& flow, std::vector<int> nodes)
{
  return mixed_concentration("calculate_accumulated_CRN_concentration", C, E, &W, flow, nodes);
}

QelRaster QelCosmoRaster::calculate_accumulated_CRN_concentration(QelRaster& C, QelRaster& E, QelFlowInfo& flow)
{
  qel_notice_stream() << "Let me accumulate some CRN." << std::endl;
  return mixed_concentration_raster(C, E, nullptr, flow);
}

QelRaster QelCosmoRaster::calculate_accumulated_CRN_concentration(QelRaster& C, QelRaster& E, QelRaster& W,
                                                                  QelFlowInfo& flow)
{
  qel_notice_stream() << "Let me accumulate some CRN." << std::endl;
  // Passing a weight also silences the progress notices of the accumulation.
  return mixed_concentration_raster(C, E, &W, flow);
}
