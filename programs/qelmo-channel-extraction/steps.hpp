// The steps of qelmo-channel-extraction. main.cpp lists them in order;
// steps_threshold.cpp holds the output block every channel-head method ends
// with, the drainage areas, the channel-heads file and the area threshold,
// steps_curvature.cpp the methods that read the form of the land surface. A
// step reads what its parameters name and writes the files the parameters
// name; only the area threshold changes anything (it may release the filled
// surface).
#ifndef QELMO_CHANNEL_EXTRACTION_STEPS_HPP
#define QELMO_CHANNEL_EXTRACTION_STEPS_HPP

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "keys.hpp"

#include "app/QelProgramStartup.hpp"
#include "app/QelRunParameters.hpp"
#include "flow/QelFlowInfo.hpp"
#include "flow/QelFlowPathValues.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRaster.hpp"

namespace channel_extraction
{
bool any_switched_on(const QelRunParameters& parameters,
                     std::initializer_list<std::reference_wrapper<const QelBoolKey>> switches);

// ---------------------------------------------------------------------------
// The output block of a channel-head method (steps_threshold.cpp)
// ---------------------------------------------------------------------------

// What one channel-head method hands to its output block.
struct MethodNetwork
{
    // "AT", "D", "P", "W" or "PM": the token in every file name of the block.
    std::string Token;
    // The flow routing the network was grown on.
    const QelFlowInfo& FlowInfo;
    // The method's final source list and the network grown from it.
    const std::vector<int>& Sources;
    const QelJunctionNetwork& Network;
    // The elevations of the extended channel-network table.
    const QelRaster& TableElevation;
    // Flow distance on FlowInfo, for the line GeoJSON; methods that do not
    // compute it beforehand leave it null and the line step sums it along
    // the channel network alone.
    const QelRaster* FlowDistance;
    // The elevations of the line GeoJSON at the channel nodes, when the
    // filled surface was released before the network was built; null: the
    // filled surface gives them.
    const QelFlowPathValues* LineElevation = nullptr;
};

// The block's sources, rasters, tables and line GeoJSON, each under its
// switch; `filled_surface` gives the line GeoJSON's elevations where the
// method has none of its own.
void write_method_outputs(const MethodNetwork& method, const QelRaster& filled_surface,
                          const QelRunParameters& parameters);
// A method that found no channel head stops, naming the step that kept
// none (qel_stop_without_channel_heads); this line first says which keys of
// the run decided the heads.
void name_keys_if_no_heads(const std::vector<int>& heads, const QelRunParameters& parameters,
                           const std::vector<QelKeyName>& keys);

// ---------------------------------------------------------------------------
// Drainage areas, the channel-heads file and the area threshold
// (steps_threshold.cpp)
// ---------------------------------------------------------------------------

void write_drainage_area_rasters(const QelConditionedTerrain& terrain, const QelRunParameters& parameters);
// The line naming the channel-heads file of the run ("NULL" for none).
void print_channel_heads_file(const QelRunParameters& parameters);
// The network of the channel-heads file, when the run names one; the line
// naming the file first in any case.
void channels_from_channel_heads_file(const QelConditionedTerrain& terrain, const QelRunParameters& parameters);
// The channels of a contributing-area threshold on `flow`. When no later
// step reads the filled surface flow was routed on, `filled_surface` is
// released here, before the network is built.
void area_threshold_channels(const QelFlowInfo& flow, QelRaster& filled_surface, const QelRunParameters& parameters);

// ---------------------------------------------------------------------------
// Methods that read the form of the land surface (steps_curvature.cpp)
// ---------------------------------------------------------------------------

void dreich_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters);
void pelletier_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters);
void wiener_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters);
void perona_malik_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters);
void write_wiener_filtered_dem(const QelConditionedTerrain& terrain, const QelRunParameters& parameters);
void write_curvature_rasters(const QelConditionedTerrain& terrain, const QelRunParameters& parameters);
}  // namespace channel_extraction

#endif
