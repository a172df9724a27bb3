// The run of qelmo-basic-metrics and the steps its main calls, one file of
// steps per topic.
#ifndef QELMO_BASIC_METRICS_STEPS_HPP
#define QELMO_BASIC_METRICS_STEPS_HPP

#include <functional>
#include <string>
#include <vector>

#include "app/QelJunctionFiles.hpp"
#include "app/QelProgramOutputs.hpp"
#include "app/QelProgramStartup.hpp"
#include "app/QelRunParameters.hpp"
#include "app/QelSharedSteps.hpp"
#include "flow/QelFlowInfo.hpp"
#include "keys.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"

namespace basic_metrics
{
namespace keys = basic_metrics_keys;

// What the blocks share: the start-up (for its settings and its filling rule),
// the DEM header, the DEM in memory and the surface-fitting rasters.
struct MetricsRun
{
    QelProgramStartup& Startup;
    QelRunParameters& Parameters;
    QelRasterInfo Header;
    QelRaster DEM;
    // The ten rasters of the surface fit, empty when no fit ran; index 1 is
    // the slope and index 3 the curvature.
    std::vector<QelRaster> SurfaceMetrics;

    // Write path + write fname.
    std::string prefix() const { return Parameters.output_prefix(); }
    const std::string& extension() const { return Parameters.DEMReadExtension; }
    const std::string& read_path() const { return Parameters.ReadPath; }
    bool on(const QelBoolKey& key) const { return Parameters.get(key); }
    std::string text(const QelStringKey& key) const { return Parameters.get(key); }
    // The table named by `key`; fatal, naming the key, when it is unset
    // ("NULL" or empty), since the tool that reads it has nothing to work on.
    std::string table_name(const QelStringKey& key) const;
    // A key naming a column of a point table, as the table reader holds its
    // headers: without blanks and control characters (the default
    // "flow distance(m)" names the column read as "flowdistance(m)").
    std::string column(const QelStringKey& key) const;
    void write(const QelRaster& raster, const std::string& suffix) const
    {
      raster.write_raster(prefix() + suffix, extension());
    }
    void write(const QelIndexRaster& raster, const std::string& suffix) const
    {
      raster.write_raster(prefix() + suffix, extension());
    }
};

// Whether the run goes on after a step: the one-shot tools end it, with
// status 0, once they have written their outputs.
enum class AfterStep
{
    GoOn,
    EndRun
};

using SwitchList = std::vector<std::reference_wrapper<const QelBoolKey>>;
bool any_on(const MetricsRun& run, const SwitchList& switches);
// Every switch whose output needs flow routing.
extern const SwitchList kFlowGate;

const int kSlopeMetric = 1;
const int kCurvatureMetric = 3;
const float kNoData = -9999.0f;

// ---- Shared by the steps of several files ----

// Flow routing of `surface` with the parser's boundary conditions (no key of
// this program sets them).
void route_flow(QelFlowInfo& flow, const QelRunParameters& parameters, QelRaster& surface);
// An independent copy (assignment copies the grid; copy construction shares it).
QelRaster independent_copy(const QelRaster& raster);
QelRaster breached_and_filled(const QelRaster& surface, const QelRunParameters& p);
void write_hillshade_of(const MetricsRun& run, const QelRaster& surface, const std::string& suffix);

// ---- Start-up (steps_landscape.cpp) ----

// The switches that turn on basin finding.
void apply_fix_ups(QelRunParameters& p);
void check_steady_landscape_size(const QelProgramStartup& startup);
void create_steady_landscape(QelRunParameters& p);

// ---- The blocks on the DEM in memory ----

// steps_swath.cpp
void check_swath_method(QelRunParameters& p);
void swath_profile(MetricsRun& run);
void print_test_bearing(MetricsRun& run);
void channel_bearings(MetricsRun& run);

// steps_terrain.cpp
// The one-shot tools that end the run (the pixel replacement, the elevation
// change), the check-only stop, then trimming.
AfterStep prepare_dem(MetricsRun& run);
void punch_nodata(MetricsRun& run);
void valley_tools(MetricsRun& run);
void nearest_to_nodata_rasters(MetricsRun& run);
void relief_raster(MetricsRun& run);
void burn_raster_to_table(MetricsRun& run);
void write_dem_hillshade(MetricsRun& run);

// steps_surface.cpp
void surface_metrics(MetricsRun& run);
void window_size_table(MetricsRun& run);
void rock_exposure_index(MetricsRun& run);
void roughness_rasters(MetricsRun& run);
void wiener_filtered_dem(MetricsRun& run);

// steps_channel.cpp
void centre_and_interpolate_channel(MetricsRun& run);
void impose_single_channel(MetricsRun& run);
// Ends the run: the terrain it edits would mislead every later analysis.
AfterStep prepare_single_channel_from_xy(MetricsRun& run);

// ---- The flow block (steps_flow.cpp, steps_network.cpp, steps_basins.cpp) ----

AfterStep flow_block(MetricsRun& run);
}  // namespace basic_metrics

#endif
