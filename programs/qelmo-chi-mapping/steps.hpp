// The steps of qelmo-chi-mapping and the run state they share. main.cpp lists
// them in order; each steps_*.cpp holds the bodies of one topic. A step reads
// what its parameters name (const) and returns what it makes; the files it
// writes are named by the parameters.
#ifndef QELMO_CHI_MAPPING_STEPS_HPP
#define QELMO_CHI_MAPPING_STEPS_HPP

#include <string>
#include <vector>

#include "keys.hpp"

#include "app/QelChiNumerics.hpp"
#include "app/QelFillAndRoute.hpp"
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

// The fix-ups of the run's settings, in order, each with its message: a
// channel threshold close to the smallest basin lowered to half of it, the
// switches the concavity and knickpoint master switches set, and the chi
// threshold held to the channel threshold. read_settings runs them before
// the help answer (QelProgramStartup::settle).
void settle_chi_mapping_settings(QelRunParameters& parameters);
// The channel-heads lines, the choice of the baselevel-junctions file and the
// file-name lines, between the help answer and the DEM. Returns the file name
// chosen for the basin selection.
std::string choose_baselevel_junctions(QelProgramStartup& startup);
// The m/n sweep, where an analysis reads it, must keep chi meaningful on the
// DEM and advance at every step.
void check_movern_sweep(const QelProgramStartup& startup, const QelRasterInfo& header);
// The outlet elevation window, where it selects basins, must run upward.
void check_outlet_elevation_window(const QelProgramStartup& startup);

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
// burn rasters against it, conditions it by `fill_rule` and writes the fill
// and hillshade. The DEM is released when this returns, before flow is
// routed.
SurfaceInputs read_inputs_and_fill(QelProgramStartup& startup, const QelFillAndRoute& fill_rule);

// ---------------------------------------------------------------------------
// Channel network and basins (steps_basins.cpp)
// ---------------------------------------------------------------------------

void write_d8_drainage_area(const QelRaster& drainage_area, const QelRunParameters& parameters);
// The channel sources: the heads of the channel-heads file, or the cells
// where the contributing pixels reach threshold_contributing_pixels.
std::vector<int> find_sources(const QelFlowInfo& flow, const QelRunParameters& parameters,
                              const QelIndexRaster& contributing_pixels);
// The network's tables, rasters and point files that are switched on.
void write_network_outputs(const QelJunctionNetwork& network, const std::vector<int>& sources,
                           const QelConditionedTerrain& terrain, const QelFlowRasters& flow_rasters,
                           const QelRunParameters& parameters);
// Junction numbers of the basins every chi analysis treats, in selection
// order: from the baselevel-junctions file ("NULL" for none), from outlet
// points, in a size window or by area. A run left without one stops.
std::vector<int> select_basins(const QelJunctionNetwork& network, const QelConditionedTerrain& terrain,
                               const QelRunParameters& parameters, const std::string& baselevel_junctions_file,
                               const QelIndexRaster& contributing_pixels);
// The outlet-points file (basin_outlet_csv) where select_basins reads it: it
// gives its points by latitude and longitude (QelStartupVariations::LatitudeNeeds).
std::vector<std::string> outlet_latitude_needs(const QelRunParameters& parameters,
                                               const std::string& baselevel_junctions_file);

// ---------------------------------------------------------------------------
// The run state
// ---------------------------------------------------------------------------

// What every chi analysis reads, built once before them and never changed:
// the parameters, the conditioned terrain with the rasters of its routing,
// the channel network and the basins.
struct ChiMappingRun
{
    const QelRunParameters& Parameters;
    const QelConditionedTerrain& Terrain;
    // Drainage area (m^2) and flow distance (m) of the routing.
    const QelRaster& DrainageArea;
    const QelRaster& FlowDistance;
    const QelJunctionNetwork& Network;
    const std::vector<int>& Basins;

    const QelFlowInfo& flow() const { return Terrain.FlowInfo; }
    const QelRaster& filled() const { return Terrain.FilledSurface; }
    const QelJunctionNetwork& network() const { return Network; }
    const QelRaster& drainage_area() const { return DrainageArea; }
    const QelRaster& flow_distance() const { return FlowDistance; }

    std::string prefix() const { return Parameters.output_prefix(); }
    const std::string& raster_extension() const { return Parameters.DEMReadExtension; }
    bool geojson_copies() const { return Parameters.get(chi_mapping_keys::convert_csv_to_geojson); }
};

// The chi coordinate the chi analyses read (A_0 and m/n of the parameter
// file) and, with precipitation, the discharge it was computed from (empty
// without).
struct ChiCoordinate
{
    QelRaster Chi;
    QelRaster Discharge;
};

// The three channel lists of the chi analyses: entry i is channel i's source
// node, the node where it stops and the base-level node of its basin.
struct ChannelLists
{
    std::vector<int> Sources;
    std::vector<int> Outlets;
    std::vector<int> BaseLevels;
};

// ---------------------------------------------------------------------------
// Chi coordinates, tables and segments (steps_chi.cpp)
// ---------------------------------------------------------------------------

ChiCoordinate compute_chi_coordinate(const ChiMappingRun& run);
void write_simple_chi_map(const ChiMappingRun& run, const QelRaster& chi);
void write_simple_chi_map_with_basins(const ChiMappingRun& run, const QelRaster& chi);
// Any of the analyses that need the channel lists is on.
bool channel_analyses_requested(const QelRunParameters& parameters);
ChannelLists extract_channels(const ChiMappingRun& run);
void write_basins_and_lithology(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi,
                                const QelIndexRaster& lithology);
void segment_channels(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi,
                      const QelBurnRasters& burn);
void write_check_maps(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi);
void write_chi_data_maps(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi,
                         const QelBurnRasters& burn);
void write_basic_m_chi(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi);
void write_key_tables(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi);

// Shared with the concavity and knickpoint steps.

// threshold_pixels_for_chi cells as an area, in single precision.
float chi_area_threshold(const ChiMappingRun& run);
// A fresh chi tool with a chi-only fill of the channels.
QelChiTools chi_only_tool(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi);
void write_geojson_copy_if_asked(const ChiMappingRun& run, const std::string& stem);
// Monte Carlo segment fits of the chi-elevation profiles of the channels
// into `tool`: M_chi, b_chi and the segmented elevation per node.
void fit_segments(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi, QelChiTools& tool,
                  int n_iterations, int skip);
// The most nodes a numbered segment holds.
float longest_segment(const ChiMappingRun& run);

// ---------------------------------------------------------------------------
// Concavity, slope-area, concavity index and knickpoints (steps_concavity.cpp)
// ---------------------------------------------------------------------------

void markov_chain_movern(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi);
void disorder_test(const ChiMappingRun& run, const ChannelLists& channels, const ChiCoordinate& chi);
void residuals_test(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi);
void collinearity_test(const ChiMappingRun& run, const ChannelLists& channels, const ChiCoordinate& chi);
void collinearity_test_on_points(const ChiMappingRun& run, const ChannelLists& channels, const ChiCoordinate& chi);
void collinearity_test_on_resampled_points(const ChiMappingRun& run, const ChannelLists& channels,
                                           const ChiCoordinate& chi);
void profiles_for_the_sweep(const ChiMappingRun& run, const ChannelLists& channels, const ChiCoordinate& chi,
                            const QelBurnRasters& burn);
void slope_area_analysis(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi);
// Chi of the concavity index and the knickpoints: m/n of the parameter file
// with force_A0_knickpoint_analysis as A_0.
QelRaster knickpoint_chi(const ChiMappingRun& run);
// The longest channel of each basin.
ChannelLists longest_channels(const ChiMappingRun& run);
void channel_concavity_index(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi);
void knickpoint_analysis(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi);
}  // namespace chi_mapping

#endif
