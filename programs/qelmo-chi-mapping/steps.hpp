// The steps of qelmo-chi-mapping and the run state they share. main.cpp lists
// them in order; each steps_*.cpp holds the bodies of one topic.
#ifndef QELMO_CHI_MAPPING_STEPS_HPP
#define QELMO_CHI_MAPPING_STEPS_HPP

#include <string>
#include <utility>
#include <vector>

#include "keys.hpp"

#include "app/QelChiNumerics.hpp"
#include "app/QelJunctionFiles.hpp"
#include "app/QelProgramOutputs.hpp"
#include "app/QelProgramStartup.hpp"
#include "app/QelRunParameters.hpp"
#include "app/QelSharedSteps.hpp"
#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"

namespace chi_mapping
{
// ---------------------------------------------------------------------------
// Settings and inputs (steps_settings.cpp)
// ---------------------------------------------------------------------------

// A channel threshold close to the smallest basin is lowered to half of it.
void fix_threshold_against_basin_size(QelRunParameters& parameters);
// The fix-ups, the choice of the baselevel-junctions file and the file-name
// lines, between the help answer and the DEM. Returns the file name settled
// for the basin selection.
std::string settle_switches_and_files(QelProgramStartup& startup);
// The m/n sweep, where an analysis reads it, must keep chi meaningful on the
// DEM and advance at every step.
void check_movern_sweep(const QelProgramStartup& startup, const QelRasterInfo& header);
// m_over_n must keep chi meaningful with the A_0 of the knickpoint analyses.
void check_knickpoint_concavity(const QelProgramStartup& startup, const QelRasterInfo& header);
// Chi's threshold is lowered to the channel threshold when above it.
void fix_chi_threshold(QelRunParameters& parameters);

// What the run reads from the DEM before routing flow: the DEM itself is
// needed only while these are made.
struct SurfaceInputs
{
    // Empty unless print_litho_info.
    QelIndexRaster Lithology;
    QelBurnRasters Burn;
    // The conditioned surface flow is routed on.
    QelRaster Filled;
};
// Loads the DEM, stops for only_check_parameters, reads the lithology and
// burn rasters against it, fills it and writes the fill and hillshade. The
// DEM is released when this returns, before flow is routed.
SurfaceInputs read_inputs_and_fill(QelProgramStartup& startup);

// ---------------------------------------------------------------------------
// The run state
// ---------------------------------------------------------------------------

// The three channel lists of the chi analyses: entry i is channel i's source
// node, the node where it stops and the base-level node of its basin.
struct ChannelLists
{
    std::vector<int> Sources;
    std::vector<int> Outlets;
    std::vector<int> BaseLevels;
};

// What every analysis of the run reads: built once, in the order of the
// steps, and held until the run ends.
struct ChiMappingRun
{
    ChiMappingRun(QelConditionedTerrain& terrain, QelRunParameters& parameters, SurfaceInputs& inputs,
                  std::string baselevel_junctions_file)
        : Terrain(terrain), Parameters(parameters), Lithology(inputs.Lithology), Burn(inputs.Burn),
          BaselevelJunctionsFile(std::move(baselevel_junctions_file))
    {
    }

    QelConditionedTerrain& Terrain;
    QelRunParameters& Parameters;
    // Empty unless print_litho_info.
    QelIndexRaster& Lithology;
    QelBurnRasters& Burn;
    // The baselevel-junctions file as the fix-ups left it ("NULL" for none).
    std::string BaselevelJunctionsFile;

    // Drainage area (m^2) and flow distance (m) of the routing.
    QelRaster DrainageArea;
    QelRaster FlowDistance;

    std::vector<int> Sources;
    QelJunctionNetwork Network;
    // Junction numbers of the basins to analyse, in selection order.
    std::vector<int> Basins;

    // The chi coordinate every chi analysis reads (A_0 and m/n of the
    // parameter file; the knickpoint and concavity-index analyses replace it)
    // and, with precipitation, the discharge it was computed from.
    QelRaster Chi;
    QelRaster Discharge;
    // The chi tool of the run: the chi tables and the segmentation.
    QelChiTools ChiTool;
    // Empty unless a channel analysis is switched on.
    ChannelLists Channels;

    // The analyses read and write through the library's non-const interfaces;
    // the run objects themselves are never replaced.
    QelFlowInfo& flow() const { return Terrain.FlowInfo; }
    QelRaster& filled() const { return Terrain.FilledSurface; }
    std::string prefix() const { return Parameters.output_prefix(); }
    const std::string& raster_extension() const { return Parameters.DEMReadExtension; }
    bool geojson_copies() const { return Parameters.get(chi_mapping_keys::convert_csv_to_geojson); }
};

// ---------------------------------------------------------------------------
// Channel network and basins (steps_basins.cpp)
// ---------------------------------------------------------------------------

// The flow rasters, the drainage-area raster, the sources, the channel
// network and its outputs, and the basins to analyse (a run without one
// stops). The contributing pixels are read only here and released on return.
void build_network_and_select_basins(ChiMappingRun& run);

// ---------------------------------------------------------------------------
// Chi coordinates, tables and segments (steps_chi.cpp)
// ---------------------------------------------------------------------------

void compute_chi_rasters(ChiMappingRun& run);
void write_simple_chi_map(ChiMappingRun& run);
void write_simple_chi_map_with_basins(ChiMappingRun& run);
// Any of the analyses that need the channel lists is on.
bool channel_analyses_requested(const QelRunParameters& parameters);
void extract_channels(ChiMappingRun& run);
void write_basins_and_lithology(ChiMappingRun& run);
void segment_channels(ChiMappingRun& run);
void write_check_maps(ChiMappingRun& run);
void write_chi_data_maps(ChiMappingRun& run);
void write_basic_m_chi(ChiMappingRun& run);
void write_key_tables(ChiMappingRun& run);

// Shared with the concavity and knickpoint steps.

// threshold_pixels_for_chi cells as an area, in single precision.
float chi_area_threshold(const ChiMappingRun& run);
// Makes `target` the raster `value`, sharing its grid: an assignment would
// hold a copy beside it.
void take_raster(QelRaster& target, const QelRaster& value);
// A fresh chi tool with a chi-only fill of the run's channel lists.
QelChiTools chi_only_tool(ChiMappingRun& run);
void write_geojson_copy_if_asked(const ChiMappingRun& run, const std::string& stem);
// Monte Carlo segment fits of the chi-elevation profiles of the run's
// channels into `tool`: M_chi, b_chi and the segmented elevation per node.
void fit_segments(ChiMappingRun& run, QelChiTools& tool, int n_iterations, int skip);
// The most nodes a numbered segment holds.
float longest_segment(const ChiMappingRun& run);

// ---------------------------------------------------------------------------
// Concavity, slope-area, concavity index and knickpoints (steps_concavity.cpp)
// ---------------------------------------------------------------------------

void markov_chain_movern(ChiMappingRun& run);
void disorder_test(ChiMappingRun& run);
void residuals_test(ChiMappingRun& run);
void collinearity_test(ChiMappingRun& run);
void collinearity_test_on_points(ChiMappingRun& run);
void collinearity_test_on_resampled_points(ChiMappingRun& run);
void profiles_for_the_sweep(ChiMappingRun& run);
void slope_area_analysis(ChiMappingRun& run);
void channel_concavity_index(ChiMappingRun& run);
void knickpoint_analysis(ChiMappingRun& run);
}  // namespace chi_mapping

#endif
