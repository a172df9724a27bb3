// The drainage basin of a detrital cosmogenic sample: a QelBasin grown from
// the junction's own node, with the sample's measured 10Be and 26Al
// concentrations and, node by node over the basin, what basin-averaged
// nuclide production needs (production scaling from latitude and pressure,
// topographic and snow shielding, snow and self-shielding effective depths);
// the forward model of the basin-averaged concentration, the inversion of a
// measured concentration for the basin's effective erosion rate with its
// uncertainties, the averages that outside calculators take, and rasters and
// a table of the per-node values.
//
// Per-node vectors. snow_shielding, topographic_shielding, production_scaling
// and atmospheric_pressure hold, once filled, one element per entry of
// BasinNodes in the same order. A node whose DEM or topographic-shielding
// cell is nodata (or whose site pressure cannot be found) holds NoDataValue in
// all of them and is not valid: every sum, mean, count and raster leaves it
// out. self_eff_depth and snow_eff_depth are empty (no shielding), hold one
// element (a constant for the whole basin) or one element per basin node; a
// nodata cell of a snow or self raster is depth 0.
//
// The forward model. With the fractions F_k of the muon scheme folded by a
// node's shielding and scaling (QelCRNParameters::scale_F_values) and its
// depth weights W_k, the steady-state concentration of a node at the
// effective erosion rate E is  S_t P0 sum_k F_k Gamma_k W_k / (Gamma_k lambda + E).
// Everything but the denominator is independent of E, so one pass over the
// basin's nodes sums the numerators and every later evaluation of the basin
// mean, and so every Newton step of an inversion, costs four divisions.
//
// Units: concentrations in atoms/g, effective depths in g/cm^2, effective
// erosion rates in g/cm^2/yr, pressures in mbar (hPa), elevations in m.
//
// The implementation is split by topic: QelCosmoBasin.cpp (construction and
// the per-node vectors), QelCosmoBasinErosion.cpp (forward models and
// inversions), QelCosmoBasinPressures.cpp (averages and effective pressures
// for outside calculators) and QelCosmoBasinOutputs.cpp (rasters and table).
#ifndef QelCosmoBasin_HPP
#define QelCosmoBasin_HPP

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "basins/QelBasin.hpp"
#include "cosmo/QelCRNParameters.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRaster.hpp"

class QelCosmoBasin : public QelBasin
{
  public:
    // ---- Construction and per-node vectors (QelCosmoBasin.cpp) ----

    // The basin of the junction's own node and every node draining to it,
    // with the measured concentrations (atoms/g) and their uncertainties. A
    // junction that is not in the network is fatal.
    QelCosmoBasin(int junction, const QelFlowInfo& flow, const QelJunctionNetwork& network, double conc_10Be,
                  double unc_10Be, double conc_26Al, double unc_26Al)
    {
      create(junction, flow, network, conc_10Be, unc_10Be, conc_26Al, unc_26Al);
    }
    void create(int junction, const QelFlowInfo& flow, const QelJunctionNetwork& network, double conc_10Be,
                double unc_10Be, double conc_26Al, double unc_26Al);
    // The basin of a sample snapped to a channel node that need not be a
    // junction: the node and every node draining to it. `junction` is the
    // junction at the upper end of the node's link, whose order and header
    // the basin takes.
    QelCosmoBasin(int junction, int outlet_node, const QelFlowInfo& flow, const QelJunctionNetwork& network,
                  double conc_10Be, double unc_10Be, double conc_26Al, double unc_26Al)
    {
      create(junction, outlet_node, flow, network, conc_10Be, unc_10Be, conc_26Al, unc_26Al);
    }
    void create(int junction, int outlet_node, const QelFlowInfo& flow, const QelJunctionNetwork& network,
                double conc_10Be, double unc_10Be, double conc_26Al, double unc_26Al);

    // Production scaling stone2000sp(latitude, site pressure, 1) and the
    // topographic shielding of every node, snow shielding 1 (or from a snow
    // shielding raster). The atmosphere grids are read from the directory
    // atmospheric_data_path; the DEM must carry UTM map info.
    void populate_scaling_vectors(const QelFlowInfo& flow, const QelRaster& elevation, const QelRaster& topo_shield,
                                  std::string atmospheric_data_path);
    void populate_scaling_vectors(const QelFlowInfo& flow, const QelRaster& elevation, const QelRaster& topo_shield,
                                  const QelRaster& snow_shield, std::string atmospheric_data_path);
    // The site pressure of every node; prints the outlet's.
    void get_atmospheric_pressure(const QelFlowInfo& flow, const QelRaster& elevation,
                                  std::string atmospheric_data_path);

    // Snow and self-shielding effective depths (g/cm^2), from rasters (one
    // element per node, nodata cells 0) or constants (one element).
    void populate_snow_and_self_eff_depth_vectors(const QelFlowInfo& flow, const QelRaster& snow_raster,
                                                  const QelRaster& self_raster);
    void populate_snow_and_self_eff_depth_vectors(const QelFlowInfo& flow, double snow_constant,
                                                  const QelRaster& self_raster);
    void populate_snow_and_self_eff_depth_vectors(const QelFlowInfo& flow, const QelRaster& snow_raster,
                                                  double self_constant);
    void populate_snow_and_self_eff_depth_vectors(double snow_constant, double self_constant);
    void reset_snow_and_self_eff_depth_vectors();

    // True when the raster is nodata at one or more basin nodes.
    bool are_there_unknown_erosion_rates_in_basin(const QelRaster& known_erosion, const QelFlowInfo& flow) const;

    // ---- Forward models and inversions (QelCosmoBasinErosion.cpp) ----
    //
    // nuclide "Be10" or "Al26" (any other name is reported and taken as
    // "Be10"); muon_scheme "Schaller", "Braucher", "Granger", "newCRONUS" or
    // "BraucherBorchers" (any other name is reported and taken as
    // "Braucher"); prod_uncert_factor multiplies every node's scaling (0 or
    // below is reported and taken as 1); plus or minus pick the upper or
    // lower reference production rate (plus wins when both are set). The
    // scaling vectors must be populated. average_production is the mean
    // scaling of the valid nodes and production_uncertainty |1 - factor|
    // times it. A basin without a valid node gives NoDataValue for the result
    // and both outputs, with a warning.

    // Mean surface concentration of the valid nodes at the effective erosion
    // rate E, each node's scaling including its snow shielding factor;
    // outlet_only takes the outlet alone.
    double predict_mean_CRN_conc(double E, std::string nuclide, double prod_uncert_factor, std::string muon_scheme,
                                 bool outlet_only, double& production_uncertainty, double& average_production,
                                 bool plus, bool minus) const;
    // The same with snow and self shielding as effective depths: each node's
    // concentration is the mean over the layer from its snow depth to its
    // snow plus self depth.
    double predict_mean_CRN_conc_with_snow_and_self(double E, std::string nuclide, double prod_uncert_factor,
                                                    std::string muon_scheme, bool outlet_only,
                                                    double& production_uncertainty, double& average_production,
                                                    bool plus, bool minus) const;
    // The concentration of the sediment leaving a basin that holds
    // sub-basins of known erosion rate: nodes where known_erosion has data
    // erode at that rate, the others at E, each node's concentration weighted
    // by its rate.
    double predict_mean_CRN_conc_with_snow_and_self_nested(double E, const QelRaster& known_erosion,
                                                           const QelFlowInfo& flow, std::string nuclide,
                                                           double prod_uncert_factor, std::string muon_scheme,
                                                           double& production_uncertainty,
                                                           double& average_production, bool plus,
                                                           bool minus) const;
    // The surface concentration of one site with the basin's mean snow and
    // topographic shielding and the production scaling of the centroid node
    // (of the outlet when no basin node lies on the centroid cell).
    // average_production includes the factor here.
    double predict_mean_CRN_conc_centroid(double E, std::string nuclide, double prod_uncert_factor,
                                          std::string muon_scheme, const QelFlowInfo& flow,
                                          double& production_uncertainty, double& average_production, bool plus,
                                          bool minus) const;

    // The effective erosion rate whose forward model gives the concentration
    // N: Newton iteration from the spallation-only rate of the first valid
    // node. Snow and self depths are used when either vector is set.
    // NoDataValue, with a warning, when no rate explains N or the iteration
    // does not converge.
    double predict_CRN_erosion(double N, std::string nuclide, double prod_uncert_factor, std::string muon_scheme,
                               double& production_uncertainty, double& average_production, bool plus,
                               bool minus) const;
    // The same with the nested forward model; a basin whose valid nodes all
    // have known rates gives the basin mean of known_erosion. Fills both
    // effective-depth vectors with a single 0 when both are empty.
    double predict_CRN_erosion_nested(double N, std::string nuclide, double prod_uncert_factor,
                                      std::string muon_scheme, double& production_uncertainty,
                                      double& average_production, bool plus, bool minus,
                                      const QelRaster& known_erosion, const QelFlowInfo& flow);

    // {E, external, muon, production, total}: E inverted with the given
    // scheme and factor; external = |E(N + sigma) - E(N - sigma)| / 2;
    // muon = |E(Schaller) - E(Braucher)|; production = |E(Schaller, upper
    // rate) - E(Schaller, lower rate)|; total = the root of the sum of their
    // squares. An uncertainty that cannot be formed is NoDataValue. N must be
    // positive and |sigma| below N (fatal otherwise, naming the sample).
    std::vector<double> full_CRN_erosion_analysis(double N, std::string nuclide, double sigma,
                                                  double prod_uncert_factor, std::string muon_scheme) const;
    std::vector<double> full_CRN_erosion_analysis_nested(const QelRaster& known_erosion, const QelFlowInfo& flow,
                                                         double N, std::string nuclide, double sigma,
                                                         double prod_uncert_factor, std::string muon_scheme);

    // ---- Averages for outside calculators (QelCosmoBasinPressures.cpp) ----

    // {mean production scaling, mean topographic shielding, mean self
    // shielding, mean snow shielding, mean combined scaling, outlet latitude,
    // outlet pressure, outlet effective pressure, centroid latitude, centroid
    // pressure, centroid effective pressure, mean combined shielding}. The
    // effective pressure at a latitude is the pressure at which
    // stone2000sp(latitude, P, 0.978) equals the mean production scaling.
    // The means are over the valid nodes (the nested form: the valid nodes of
    // unknown rate); without one they and the effective pressures are
    // NoDataValue, with a warning.
    std::vector<double> calculate_effective_pressures_for_calculators(const QelRaster& elevation,
                                                                      const QelFlowInfo& flow,
                                                                      std::string atmospheric_data_path) const;
    std::vector<double> calculate_effective_pressures_for_calculators_nested(const QelRaster& elevation,
                                                                             const QelFlowInfo& flow,
                                                                             std::string atmospheric_data_path,
                                                                             const QelRaster& known_erosion) const;

    // ---- Rasters and table (QelCosmoBasinOutputs.cpp) ----
    //
    // Rasters have the basin's grid, NoDataValue off the valid nodes, and are
    // written as ENVI "bil".

    // name + "_PROD" (production scaling), "_CSHIELD" (topographic x snow x
    // self shielding) and "_CSCALE" (production scaling x combined shielding).
    void print_scaling_and_shielding_rasters(std::string name, const QelFlowInfo& flow) const;
    // name + "_CONC": each node's depth-averaged steady-state concentration at
    // the effective erosion rate E.
    void print_CRN_conc_raster(std::string name, double E, std::string nuclide, std::string muon_scheme,
                               const QelFlowInfo& flow) const;
    // path + file_name + ".csv": one line per basin node with elevation data
    // ("fID,Easting,Northing,Latitude,Longitude,Elevation,Pressure,TopoShield,
    // Production_scaling,Snowshield"); populates the scaling vectors first
    // when they do not match the basin.
    void print_particle_csv(std::string path, std::string file_name, const QelFlowInfo& flow,
                            const QelRaster& elevation, const QelRaster& topo_shield,
                            std::string atmospheric_data_path);
    // The "_CSCALE" raster, not written; the name is not used.
    QelRaster get_combined_scaling_raster(std::string name, const QelFlowInfo& flow) const;

    // ---- Members (read only) ----

    double get_measured_conc_10Be() const { return measured_conc_10Be; }
    double get_measured_conc_26Al() const { return measured_conc_26Al; }
    double get_measured_conc_unc_10Be() const { return measured_conc_unc_10Be; }
    double get_measured_conc_unc_26Al() const { return measured_conc_unc_26Al; }
    const std::vector<double>& get_snow_shielding() const { return snow_shielding; }
    const std::vector<double>& get_topographic_shielding() const { return topographic_shielding; }
    const std::vector<double>& get_production_scaling() const { return production_scaling; }
    // The vector get_atmospheric_pressure(flow, elevation, path) fills.
    const std::vector<double>& get_atmospheric_pressure() const { return atmospheric_pressure; }
    const std::vector<double>& get_self_eff_depth() const { return self_eff_depth; }
    const std::vector<double>& get_snow_eff_depth() const { return snow_eff_depth; }

  private:
    // How the forward model treats snow and self shielding.
    enum class DepthForm
    {
        // Surface concentration, the snow shielding factor in the scaling.
        Surface,
        // Mean over the layer between the snow depth and the snow plus self
        // depth; no snow shielding factor.
        SnowAndSelf
    };

    // The basin-averaged production of one nuclide under one muon scheme
    // and production factor, summed over the valid nodes in one pass:
    //   C(E) = rate (known_weighted + w sum_k unknown_sums_k / (decay_k + E))
    //              / (known_rates + unknown_count w)
    // with w = E when rate_weighted (the nested model), else 1.
    struct BasinProduction
    {
        // S_t x P0 of the nuclide (atoms/g/yr).
        double reference_rate = 0;
        // Gamma_k x lambda (g/cm^2/yr).
        std::array<double, 4> decay{};
        // Over the nodes eroding at the trial rate: sum of F_k Gamma_k W_k.
        std::array<double, 4> unknown_sums{};
        double unknown_count = 0;
        // Over the nodes of known rate k: sum of k x (their concentration at
        // k) / reference_rate, and sum of k.
        double known_weighted = 0;
        double known_rates = 0;
        bool rate_weighted = false;
        // Over the valid nodes: sum of the node scaling, and their number.
        double scaling_sum = 0;
        double valid_count = 0;

        double concentration(double E) const;
    };

    // Attenuation length of spallation (g/cm^2) in the snow and self
    // shielding factors.
    static constexpr double kAttenuationLength = 160;

    // A set with the named muon scheme (reported and Braucher when the name
    // is unknown) and the upper or lower reference production rate.
    static QelCRNParameters scheme_set(const std::string& muon_scheme, bool plus, bool minus);

    // ---- Per-node values ----

    bool is_valid(std::size_t i) const { return topographic_shielding[i] != static_cast<double>(NoDataValue); }
    // The value for node i of a vector of 0, 1 or one element per node (0
    // when empty).
    static double depth_of(const std::vector<double>& depths, std::size_t i)
    {
      return depths.empty() ? 0.0 : depths.size() == 1 ? depths[0] : depths[i];
    }
    // exp(-d / 160) of the node's snow depth d; 1 for no snow.
    double snow_factor(std::size_t i) const;
    // (160 / d) (1 - exp(-d / 160)) of the node's self depth d; 1 for none.
    double self_factor(std::size_t i) const;
    // Prints the empty-scaling message and ends the run unless the scaling
    // vectors hold one element per basin node.
    void require_scaling_vectors(const std::string& operation) const;
    // Ends the run when the DEM has no UTM zone to find latitudes from.
    void require_utm(const QelRaster& elevation, const std::string& operation) const;

    // One site of the basin: a node's cell, elevation and, where the
    // elevation has data, its latitude, longitude and site pressure.
    struct Site
    {
        int row, col;
        bool has_elevation;
        float elevation;
        double latitude, longitude, pressure;
    };
    // Visits every basin node in order, after reading the atmosphere grids
    // from the path into `atmosphere`.
    void visit_sites(const QelFlowInfo& flow, const QelRaster& elevation, const std::string& atmospheric_data_path,
                     const std::string& operation, QelCRNParameters& atmosphere,
                     const std::function<void(std::size_t, const Site&)>& visit) const;
    // The fill of the scaling vectors; snow_shield may be null (factor 1).
    void fill_scaling_vectors(const QelFlowInfo& flow, const QelRaster& elevation, const QelRaster& topo_shield,
                              const QelRaster* snow_shield, const std::string& atmospheric_data_path);
    // One element per basin node from the raster; nodata cells are 0.
    std::vector<double> depths_from(const QelFlowInfo& flow, const QelRaster& raster,
                                    const std::string& operation) const;

    // ---- Forward model and inversion ----

    // Surface form when both effective-depth vectors are empty.
    DepthForm depth_form() const;
    // The fold and depth weights of every valid node below node_count;
    // nodes with data in known_erosion (when given) erode at that rate.
    BasinProduction summarise(const QelCRNParameters& scheme, bool beryllium, double factor, DepthForm form,
                              std::size_t node_count, const QelRaster* known_erosion,
                              const QelFlowInfo* flow) const;
    // The mean scaling of the valid nodes and |1 - factor| times it.
    void set_production_outputs(const BasinProduction& production, double factor,
                                double& production_uncertainty, double& average_production) const;
    // The plain and snow-and-self forward models after their nuclide and
    // factor checks.
    double forward_mean(double E, bool beryllium, double factor, const std::string& muon_scheme, bool outlet_only,
                        double& production_uncertainty, double& average_production, bool plus, bool minus,
                        DepthForm form, const std::string& operation) const;
    // The forward model's value at E with its outputs, NoDataValue without
    // valid nodes.
    double forward_result(const BasinProduction& production, double E, double factor,
                          double& production_uncertainty, double& average_production) const;
    // The spallation-only erosion rate (g/cm^2/yr) of the first valid node
    // with production that explains N; NaN when no node has production.
    double start_rate(const QelCRNParameters& scheme, bool beryllium, double N, bool report) const;
    // A rate search: the rate found, or NoDataValue and why (a text that
    // follows "no erosion rate explains the concentration N atoms/g").
    struct RateSearch
    {
        double rate;
        std::string reason;
    };
    // Newton iteration on the forward model from the start rate, after the
    // concentration is checked against what the basin holds at rest: a rate
    // above 0, or NoDataValue and the reason.
    RateSearch search_rate(const BasinProduction& production, double N, double start) const;
    // The same, with a warning saying why when there is no rate.
    double invert(const BasinProduction& production, double N, double start) const;
    // The five values of a full analysis from its seven rates; all nodata
    // when the rate E is.
    std::vector<double> uncertainty_budget(double E, double E_plus, double E_minus, double E_Schaller,
                                           double E_Braucher, double E_upper, double E_lower) const;
    // The seven inversions of a full analysis (nested when known_erosion is given).
    std::vector<double> full_analysis(double N, const std::string& nuclide, bool nuclide_was_valid, double sigma,
                                      double factor, const std::string& muon_scheme, const QelRaster* known_erosion,
                                      const QelFlowInfo* flow) const;
    // Ends the run unless N > 0 and |sigma| < N.
    void check_sample(double N, double sigma, const std::string& nuclide) const;
    bool has_valid_node_of_unknown_rate(const QelRaster& known_erosion, const QelFlowInfo& flow) const;
    // True, after its two messages and with the basin mean of known_erosion,
    // when the basin has valid nodes and all of them have known rates.
    bool all_rates_known(const QelRaster& known_erosion, const QelFlowInfo& flow, double& mean_of_known) const;
    // Both effective-depth vectors a single 0, after a message, when both are empty.
    void fill_missing_depths_for_nesting();
    void report_no_valid_node(const std::string& quantity) const;
    // "no erosion rate ... explains the concentration N atoms/g (reason);
    // <outcome> (-9999)."
    void report_no_rate(double N, const std::string& reason, const std::string& outcome) const;
    // One rate of the uncertainty budget: the concentration it inverts ("its
    // concentration plus its uncertainty"), under what ("under the Schaller
    // muons", or empty) and the uncertainty column it enters.
    struct BudgetRun
    {
        std::string quantity, condition;
        const char* uncertainty;
    };
    // The basin has the rate E, but no rate explains the concentration N of
    // one run of its uncertainty budget, so that run's uncertainty column and
    // total_uncert are nodata.
    void report_lost_uncertainty(double E, double N, const BudgetRun& run, const std::string& reason) const;

    // ---- Calculator values and outputs ----

    // Pressure (mbar) at which stone2000sp(latitude, P, 0.978) is `scaling`.
    double effective_pressure(const QelCRNParameters& set, double latitude, double scaling) const;
    std::vector<double> calculator_values(const QelRaster& elevation, const QelFlowInfo& flow,
                                          const std::string& atmospheric_data_path, const QelRaster* known_erosion,
                                          const std::string& operation) const;
    // A raster of the basin's header holding value(i) at every valid node.
    QelRaster raster_of_valid_nodes(const QelFlowInfo& flow, const std::function<double(std::size_t)>& value) const;

    double measured_conc_10Be = 0;
    double measured_conc_26Al = 0;
    double measured_conc_unc_10Be = 0;
    double measured_conc_unc_26Al = 0;
    std::vector<double> snow_shielding;
    std::vector<double> topographic_shielding;
    std::vector<double> production_scaling;
    std::vector<double> atmospheric_pressure;
    std::vector<double> self_eff_depth;
    std::vector<double> snow_eff_depth;
};

#endif
