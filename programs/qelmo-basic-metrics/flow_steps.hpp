// What the stretches of the flow block share, across the files of its steps.
#ifndef QELMO_BASIC_METRICS_FLOW_STEPS_HPP
#define QELMO_BASIC_METRICS_FLOW_STEPS_HPP

#include <string>
#include <vector>

#include "network/QelJunctionNetwork.hpp"
#include "steps.hpp"

namespace basic_metrics
{
// The switches that select basins.
extern const SwitchList kBasinKeys;
// The switches whose outputs need the channel network.
extern const SwitchList kNetworkKeys;

// What the stretches after the routing share; the terrain is owned by the
// flow block and released when it ends.
struct FlowStretch
{
    MetricsRun& Run;
    QelConditionedTerrain& Terrain;
    // Made when a stretch needs it; empty otherwise.
    QelRaster FlowDistance;

    QelFlowInfo& flow() { return Terrain.FlowInfo; }
    QelRaster& filled() { return Terrain.FilledSurface; }
};

// What the network and basin stretches share, released when the network
// stretch ends.
struct NetworkStretch
{
    FlowStretch& Flow;
    QelIndexRaster Contributing;
    std::vector<int> Sources;
    QelJunctionNetwork Network;
};

// steps_network.cpp
void network_stretch(FlowStretch& s);
// Writes a table, and with convert_csv_to_geojson its GeoJSON copy.
void with_geojson(const MetricsRun& run, const std::string& csv_name, const std::string& geojson_name);
// Junction angles (or segment bearings) of the listed junctions; an empty
// list means every junction.
void junction_angles(NetworkStretch& n, const std::vector<int>& junctions, const std::string& name);
void segment_bearings(NetworkStretch& n, const std::vector<int>& junctions, const std::string& name);

// steps_basins.cpp
void basin_stretch(NetworkStretch& n);
}  // namespace basic_metrics

#endif
