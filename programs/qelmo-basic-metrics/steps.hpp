// The run of qelmo-basic-metrics and the steps its main calls, one file of
// steps per topic. Each step takes the run (what every step reads), the DEM
// and what earlier steps made, and returns what it makes; a step that edits
// the DEM takes it as a mutable reference and says so.
#ifndef QELMO_BASIC_METRICS_STEPS_HPP
#define QELMO_BASIC_METRICS_STEPS_HPP

#include <functional>
#include <string>
#include <vector>

#include "app/QelFillAndRoute.hpp"
#include "app/QelJunctionFiles.hpp"
#include "app/QelProgramOutputs.hpp"
#include "app/QelProgramStartup.hpp"
#include "app/QelRunParameters.hpp"
#include "app/QelSharedSteps.hpp"
#include "flow/QelFlowInfo.hpp"
#include "keys.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"

namespace basic_metrics
{
namespace keys = basic_metrics_keys;

// What every step reads: the start-up (for its checks of steps against the
// grid), the parser (for its older file keys), the settings and the DEM
// header.
struct MetricsRun
{
    const QelProgramStartup& Startup;
    const QelParameterParser& Parser;
    const QelRunParameters& Parameters;
    QelRasterInfo Header;

    // Write path + write fname.
    std::string prefix() const { return Parameters.output_prefix(); }
    const std::string& extension() const { return Parameters.DEMReadExtension; }
    const std::string& read_path() const { return Parameters.ReadPath; }
    bool on(const QelBoolKey& key) const { return Parameters.get(key); }
    std::string text(const QelStringKey& key) const { return Parameters.get(key); }
    // The table named by `key` that the switch `tool` reads, in the read path
    // or (without `in_read_path`) under its name alone; fatal, naming the
    // key and the tool, when it is unset (QelRunParameters::required_file).
    std::string table_name(const QelStringKey& key, const QelBoolKey& tool, bool in_read_path = true) const;
    // A key naming a column of a point table, as the table reader holds its
    // headers: without blanks and control characters (the default
    // "flow distance(m)" names the column read as "flowdistance(m)").
    std::string column(const QelStringKey& key) const;
    // A list-valued key as numbers (QelRunParameters::double_list).
    std::vector<double> double_list(const QelStringKey& key) const;
    // The point table `file_name` read against the DEM's header.
    QelSpatialCSVReader points_table(const std::string& file_name) const;
    // How the DEM is filled and routed where a step routes it: the run's
    // rule, its edges kept (the flow block alone treats them, with its own
    // keys).
    QelFillAndRoute dem_fill_rule() const;
    // How a step fills a surface it cut a channel or a trough into: always
    // breached first, whatever carve_before_fill says, so that the cut
    // drains through the cells that dam it instead of being filled over.
    QelFillAndRoute cut_surface_fill_rule() const;
    void write(const QelRaster& raster, const std::string& suffix) const
    {
      raster.write_raster(prefix() + suffix, extension());
    }
    void write(const QelIndexRaster& raster, const std::string& suffix) const
    {
      raster.write_raster(prefix() + suffix, extension());
    }
};

// The rasters of the surface fit (calculate_polyfit_surface_metrics_
// directional_gradients), empty when no fit ran; index 1 is the slope and
// index 3 the curvature.
using SurfaceMetrics = std::vector<QelRaster>;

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
// The point tables this run reads by latitude and longitude
// (QelStartupVariations::LatitudeNeeds).
std::vector<std::string> latitude_needs(const QelRunParameters& parameters);

const int kSlopeMetric = 1;
const int kCurvatureMetric = 3;
const float kNoData = -9999.0f;

// ---- Shared by the steps of several files ----

void write_hillshade_of(const MetricsRun& run, const QelRaster& surface, const std::string& suffix);

// ---- Start-up (steps_landscape.cpp) ----

// The fix-ups of the run's settings, each with its message: the switches
// that turn basin finding on, and calculate_swath_profile on with a swath
// method; then, with create_a_steady_landscape, the landscape checked
// against the keys that bound it, written, and the run's read and write
// names pointed at it. Settled once the parameters are echoed, before the
// DEM's header is read (QelProgramStartup::settle).
void settle_basic_metrics_settings(const QelProgramStartup& startup, QelRunParameters& p);

// ---- The blocks on the DEM in memory ----

// steps_swath.cpp
// Fatal for a swath profile without a method or with both.
void require_one_swath_method(const QelRunParameters& p);
void swath_profile(const MetricsRun& run, const QelRaster& dem);
void print_test_bearing(const MetricsRun& run);
void channel_bearings(const MetricsRun& run, const QelRaster& dem);

// steps_terrain.cpp
// The one-shot tools that edit the DEM in place (the pixel replacement, the
// elevation change), write it and end the run.
AfterStep edit_dem_and_end_run(const MetricsRun& run, QelRaster& dem);
void write_trimmed_dem(const MetricsRun& run, const QelRaster& dem);
void punch_nodata(const MetricsRun& run, const QelRaster& dem);
void valley_tools(const MetricsRun& run, const QelRaster& dem);
void nearest_to_nodata_rasters(const MetricsRun& run, const QelRaster& dem);
void relief_raster(const MetricsRun& run, const QelRaster& dem);
void burn_raster_to_table(const MetricsRun& run);
void write_dem_hillshade(const MetricsRun& run, const QelRaster& dem);

// steps_surface.cpp
// The fit the metric switches ask for, each asked-for raster written; the
// slope and curvature also for the channel table with surface metrics.
SurfaceMetrics surface_metrics(const MetricsRun& run, const QelRaster& dem);
void window_size_table(const MetricsRun& run, const QelRaster& dem);
void rock_exposure_index(const MetricsRun& run, const QelRaster& dem);
void roughness_rasters(const MetricsRun& run, const QelRaster& dem);
void wiener_filtered_dem(const MetricsRun& run, const QelRaster& dem);

// steps_channel.cpp
void centre_and_interpolate_channel(const MetricsRun& run, const QelRaster& dem);
void impose_single_channel(const MetricsRun& run, const QelRaster& dem);
// Ends the run: the terrain it edits would mislead every later analysis.
AfterStep prepare_single_channel_from_xy(const MetricsRun& run, const QelRaster& dem);

// ---- The flow block (steps_flow.cpp, steps_network.cpp, steps_basins.cpp) ----

// Fills the DEM's interior nodata in place first when fill_interior_nodata
// asks; no later step reads the DEM.
AfterStep flow_block(const MetricsRun& run, QelRaster& dem, const SurfaceMetrics& metrics);
}  // namespace basic_metrics

#endif
