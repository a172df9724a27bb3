// The raster class of the cosmogenic analyses: a QelRaster (built from the
// DEM) that adds no data and carries the operations turning a DEM, rasters of
// production scaling and shielding and the nuclide constants into new
// rasters (atmospheric pressure, production scaling, nuclide concentration,
// erosion rate, relief after a change of uplift) and into numbers for a
// drainage basin (an accumulated concentration, an effective erosion rate).
//
// Every input raster is an argument and every raster result a new QelRaster;
// of the object itself only its NoDataValue is read (a cell of an input
// equal to it is invalid) and its DataResolution (the flow step of the
// step-change hillslopes).
//
// Units: effective erosion rates in g/cm^2/yr (the step-change rates in
// m/yr), self and snow shielding as effective depths in g/cm^2, production
// scaling and topographic shielding dimensionless, concentrations in
// atoms/g, pressures in hPa. Nuclides are named "Be10", "Al26" or "C14".
#ifndef QelCosmoRaster_HPP
#define QelCosmoRaster_HPP

#include <string>
#include <vector>

#include "cosmo/QelCRNParameters.hpp"
#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

// How an erosion-rate search of a stream sample ended.
enum class QelErateSearch
{
  Found,
  NoProduction,   // no node of the basin has production scaling and shielding
  NoUniformRate,  // no positive uniform rate predicts the measured concentration
};

class QelCosmoRaster : public QelRaster
{
  public:
    // ---- Construction and housekeeping (QelCosmoRaster.cpp) ----
    // As the raster maker: each create replaces the whole state.

    // 100 x 100 cells of 0 at 10 m, corner (0, 0), nodata -9999, UTM zone 1 N.
    QelCosmoRaster() { create(); }
    QelCosmoRaster(int nrows, int ncols) { create(nrows, ncols); }
    // Reads base_name + "." + extension, its nodata label taken as `reading` takes it.
    QelCosmoRaster(std::string base_name, std::string extension, const QelRasterReading& reading)
    {
      create(base_name, extension, reading);
    }
    // The raster's header, georeferencing and an independent copy of its grid.
    explicit QelCosmoRaster(const QelRaster& raster) { create(raster); }

    void create();
    void create(int nrows, int ncols);
    void create(std::string base_name, std::string extension, const QelRasterReading& reading);
    void create(const QelRaster& raster);
    // rows x columns of `value` at `cellsize`; the corner and nodata value
    // stay; the georeferencing becomes UTM zone 1 N.
    void resize_and_reset(int nrows, int ncols, float cellsize, float value);

    // {minimum, maximum} of the data cells; {1e12, -9998} without data cells.
    std::vector<float> minimum_and_maximum_value() const;
    // A new QelRaster with this header, georeferencing and a copy of the grid.
    QelRaster return_as_raster() const;

    // Loads the named muon scheme into the parameters (QelCRNParameters::reset_scaling).
    void reset_scaling(QelCRNParameters& params, std::string muon_scaling);

    // ---- Pressure and production scaling (QelCosmoRasterScaling.cpp) ----
    // From a DEM in metres, projected in UTM on WGS 84, and the directory of
    // the atmosphere grids "NCEP2.bin" and "NCEP_hgt.bin". Nodata where the
    // DEM is nodata; the DEM's header and georeferencing.

    QelRaster calculate_atm_pressure_raster(const QelRaster& dem, std::string path_to_atmospheric_data);
    // The Lal/Stone spallation factor of each cell's latitude and pressure.
    QelRaster calculate_production_raster(const QelRaster& dem, std::string path_to_atmospheric_data);

    // ---- Concentrations (QelCosmoRasterConcentrations.cpp) ----
    // The surface concentration of the nuclide for the erosion-rate raster,
    // averaged over the sample's thickness below the snow, at steady state;
    // the flags raise or lower the reference production by its uncertainty.
    // The result has the production-scaling raster's header; cells that are
    // not computed, or where the erosion rate, production scaling or
    // topographic shielding is nodata, are nodata. Nodata self or snow
    // shielding is no shielding.

    QelRaster calculate_CRN_concentration_raster(std::string nuclide, std::string muon_scaling,
                                                 QelRaster& eff_erosion_rate, QelRaster& production_scaling,
                                                 QelRaster& topographic_shielding, QelRaster& self_shielding,
                                                 QelRaster& snow_shielding, bool is_production_uncertainty_plus_on,
                                                 bool is_production_uncertainty_minus_on);
    // Only at the listed nodes (an empty list is warned about).
    QelRaster calculate_CRN_concentration_raster(std::string nuclide, std::string muon_scaling,
                                                 QelRaster& eff_erosion_rate, QelRaster& production_scaling,
                                                 QelRaster& topographic_shielding, QelRaster& self_shielding,
                                                 QelRaster& snow_shielding, QelFlowInfo& flow,
                                                 std::vector<int> nodes, bool is_production_uncertainty_plus_on,
                                                 bool is_production_uncertainty_minus_on);
    // Over the basin draining to the outlet node.
    QelRaster calculate_CRN_concentration_raster(std::string nuclide, std::string muon_scaling,
                                                 QelRaster& eff_erosion_rate, QelRaster& production_scaling,
                                                 QelRaster& topographic_shielding, QelRaster& self_shielding,
                                                 QelRaster& snow_shielding, QelFlowInfo& flow, int outlet_node,
                                                 bool is_production_uncertainty_plus_on,
                                                 bool is_production_uncertainty_minus_on);
    // The surface concentration `time_since_change` years after the erosion
    // rate changed from old to new (m/yr, rock of the given density); cells
    // whose time is 0 or less are at steady state at their own rate. A cell
    // whose time is positive must carry the new rate.
    QelRaster calculate_CRN_concentration_raster_step_change(
        std::string nuclide, std::string muon_scaling, QelRaster& erosion_rate, QelRaster& time_since_change,
        QelRaster& production_scaling, QelRaster& topographic_shielding, float old_erosion_rate,
        float new_erosion_rate, float rock_density, bool is_production_uncertainty_plus_on,
        bool is_production_uncertainty_minus_on);

    // ---- Accumulated concentrations (QelCosmoRasterConcentrations.cpp) ----
    // The concentration a stream sample would carry: C mixed by the flux of
    // eroded material E (and a weight W, such as the target mineral's
    // fraction), sum(C E W) / sum(E W), each node once, nodes where any of
    // the rasters is nodata left out; nodata (-9999) when none is left.

    float calculate_accumulated_CRN_concentration(QelRaster& concentration, QelRaster& eff_erosion_rate,
                                                  QelFlowInfo& flow, int outlet_node);
    float calculate_accumulated_CRN_concentration(QelRaster& concentration, QelRaster& eff_erosion_rate,
                                                  QelRaster& weight, QelFlowInfo& flow, int outlet_node);
    float calculate_accumulated_CRN_concentration(QelRaster& concentration, QelRaster& eff_erosion_rate,
                                                  QelFlowInfo& flow, std::vector<int> nodes);
    float calculate_accumulated_CRN_concentration(QelRaster& concentration, QelRaster& eff_erosion_rate,
                                                  QelRaster& weight, QelFlowInfo& flow, std::vector<int> nodes);
    // The same ratio at every node over its upslope area, in one pass over
    // the stack; nodata off the nodes and where the accumulated E is 0.
    QelRaster calculate_accumulated_CRN_concentration(QelRaster& concentration, QelRaster& eff_erosion_rate,
                                                      QelFlowInfo& flow);
    QelRaster calculate_accumulated_CRN_concentration(QelRaster& concentration, QelRaster& eff_erosion_rate,
                                                      QelRaster& weight, QelFlowInfo& flow);

    // ---- Effective erosion rates (QelCosmoRasterErosion.cpp) ----

    // The spallation-only erosion rate (g/cm^2/yr, at 2650 kg/m^3) of the
    // measured concentration at the basin's mean production scaling x
    // topographic shielding. The self and snow rasters are not read.
    float get_erate_guess(float concentration, std::string nuclide, std::string muon_scaling,
                          QelRaster& production_scaling, QelRaster& topographic_shielding, QelRaster& self_shielding,
                          QelRaster& snow_shielding, QelFlowInfo& flow, int outlet_node);
    // The uniform effective erosion rate of the basin above the outlet whose
    // predicted stream-sample concentration is the measured one; the
    // prediction at the returned rate goes into `predicted_concentration`.
    // Where no rate exists (no node with production and shielding, or no
    // positive rate whose prediction is within 2 % of the measurement) both
    // are nodata (-9999) and `outcome`, when given, says why. The first and
    // last rasters are not read.
    float calculate_eff_erate_from_conc(float concentration, std::string nuclide, std::string muon_scaling,
                                        QelRaster& unused_first, QelRaster& production_scaling,
                                        QelRaster& topographic_shielding, QelRaster& self_shielding,
                                        QelRaster& snow_shielding, QelRaster& unused_last, QelFlowInfo& flow,
                                        int outlet_node, float& predicted_concentration,
                                        QelErateSearch* outcome = nullptr);
    // The known rates inside the basin above the outlet (where they are
    // data), the uniform rate everywhere else.
    QelRaster make_eff_erate_raster_from_known_erate_and_float_erate(float uniform_erosion_rate,
                                                                     QelRaster& known_erosion_rate, int outlet_node,
                                                                     QelFlowInfo& flow);
    // Cell by cell the larger of the background and the landslide rate;
    // the background where the landslide raster is nodata.
    QelRaster calculate_landslide_dump_erate(QelRaster& background_erosion_rate,
                                             QelRaster& landslide_erosion_rate);

    // ---- Step change of uplift (QelCosmoRasterStepChange.cpp) ----

    // At each listed node, from its chi: below the knickpoint the new rate,
    // the lower steepness and the time since the new rate arrived; at or
    // above it the old rate, the upper steepness and 0. The knickpoint
    // climbs at a constant celerity in chi, so the time is age - chi / K for
    // the slope exponent n = 1 (K is then the celerity) and age (1 - chi /
    // knickpoint_chi) for any other n. Cells not listed keep the chi
    // raster's values.
    void calculate_step_change_rasters(QelFlowInfo& flow, std::vector<int>& nodes, QelRaster& chi,
                                       QelRaster& erosion_rate, QelRaster& elevation, QelRaster& timing,
                                       float age, float old_rate, float new_rate, float knickpoint_chi,
                                       float knickpoint_elevation, float n, float steepness_above,
                                       float steepness_below, float outlet_elevation, float K);
    // Hillslopes of constant gradient on the channel profile of the
    // elevation raster: channels (more contributing nodes than the
    // threshold) keep their elevation, each hillslope rises from the node it
    // drains to with the gradient of that node's regime and takes its
    // erosion rate and timing. Status: 0 base level, 1 old-rate channel, 2
    // its hillslopes, 3 other channel, 4 its hillslopes.
    void calculate_step_change_hillslopes(QelRaster& elevation, QelRaster& status, QelRaster& new_elevation,
                                          QelRaster& erosion_rate, QelRaster& timing,
                                          std::vector<std::string> boundary_conditions,
                                          int contributing_node_threshold, float old_rate, float old_gradient,
                                          float new_gradient);
};

#endif
