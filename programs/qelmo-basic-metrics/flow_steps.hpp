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

// What every stretch after the routing reads: the run, its conditioned
// terrain (owned by the flow block and released when it ends) and the surface
// metrics. The library calls of the stretches take the routing and the filled
// surface as mutable references; none of them changes either.
struct FlowStretch
{
    const MetricsRun& Run;
    QelConditionedTerrain& Terrain;
    const SurfaceMetrics& Metrics;

    QelFlowInfo& flow() const { return Terrain.FlowInfo; }
    QelRaster& filled() const { return Terrain.FilledSurface; }
};

// steps_network.cpp
// The channel network and its outputs, then the basins; `flow_distance` is
// empty unless a switch that reads it is on.
void network_stretch(const FlowStretch& s, const QelRaster& flow_distance);
// Writes a table, and with convert_csv_to_geojson its GeoJSON copy.
void with_geojson(const MetricsRun& run, const std::string& csv_name, const std::string& geojson_name);
// Junction angles (or segment bearings) of the listed junctions; an empty
// list means every junction.
void junction_angles(const FlowStretch& s, const QelJunctionNetwork& network, const std::vector<int>& junctions,
                     const std::string& name);
void segment_bearings(const FlowStretch& s, const QelJunctionNetwork& network, const std::vector<int>& junctions,
                      const std::string& name);

// steps_basins.cpp
// The basins selected from the network and what is written of them. The
// chi tools take the network as a mutable reference; it is not changed.
void basin_stretch(const FlowStretch& s, QelJunctionNetwork& network, const QelIndexRaster& contributing,
                   const QelRaster& flow_distance);
}  // namespace basic_metrics

#endif
