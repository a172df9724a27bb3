// The run of qelmo-cosmo-tool and the steps main.cpp calls, one file of the
// folder per topic: steps_basins.cpp (snow, burning, hillshade, the
// cosmogenic basin runs, production and pressure rasters), steps_benches.cpp
// (the adjustment time series and the column calculator),
// steps_step_change.cpp (a basin after a step change of uplift),
// steps_concentrations.cpp (the forward and inverse models over the DEM) and
// checks.cpp (the checks made before the first output).
#ifndef QELMO_COSMO_TOOL_STEPS_HPP
#define QELMO_COSMO_TOOL_STEPS_HPP

#include "keys.hpp"

#include <functional>
#include <string>
#include <vector>

#include "app/QelProgramOutputs.hpp"
#include "app/QelProgramStartup.hpp"
#include "app/QelRunParameters.hpp"
#include "app/QelSharedSteps.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"

class QelSpatialCSVReader;

namespace cosmo_tool
{
namespace keys = cosmo_tool_keys;

const float kNoData = -9999.0f;

// What needs the files of the accumulation and of the full-transient column,
// as the stops on their unset keys name it.
inline constexpr const char* kAccumulationNeed =
    "calculate_accumulated_CRN_concentration: true (the concentration raster it accumulates, such as the _CONC "
    "raster of calculate_CRN_concentration_raster)";
inline constexpr const char* kFullTransientNeed = "column_mode: full_transient";

// The modes of the column calculator, compared exactly.
inline constexpr const char* kColumnModes[] = {"step_change", "step_change_depth_integrated", "full_transient",
                                               "steady_state"};

// The atmosphere grids of the forward models are read from the working
// directory.
inline constexpr const char* kAtmospherePath = "./";

// The settings of the run as the steps read them: the parameters, with the
// names of the outputs made from them. No step changes them.
struct CosmoSettings
{
    const QelRunParameters& Parameters;

    std::string prefix() const { return Parameters.output_prefix(); }
    const std::string& extension() const { return Parameters.DEMReadExtension; }
    // How the run reads every raster (QelRunParameters::RasterReading).
    const QelRasterReading& reading() const { return Parameters.RasterReading; }
    const std::string& read_path() const { return Parameters.ReadPath; }
    const std::string& write_path() const { return Parameters.WritePath; }
    bool on(const QelBoolKey& key) const { return Parameters.get(key); }
    float number(const QelFloatKey& key) const { return Parameters.get(key); }
    int count(const QelIntKey& key) const { return Parameters.get(key); }
    std::string text(const QelStringKey& key) const { return Parameters.get(key); }
    void write(const QelRaster& raster, const std::string& suffix) const
    {
      raster.write_raster(prefix() + suffix, extension());
    }
};

// What the whole run shares: the settings, the DEM header and the DEM with
// its seas removed. No step changes them; the steps that route flow fill
// their own copy of the DEM.
struct CosmoRun
{
    CosmoSettings Settings;
    QelRasterInfo Header;
    QelRaster DEM;
};

typedef std::vector<std::reference_wrapper<const QelBoolKey>> Switches;

// The muon scheme of the forward models and test benches: the one
// muon_scheme_for_prediction names, or Braucher's for a name that is none
// (said once, at start, by check_before_any_output).
std::string prediction_muon_scheme(const CosmoSettings& settings);

// The switches that need a cosmogenic run. The production and pressure
// rasters need none, so they are not among them.
extern const Switches kBasinSwitches;

// True when one of the switches is on.
bool any_on(const CosmoSettings& settings, const Switches& switches);

// What this run needs latitudes for (QelStartupVariations::LatitudeNeeds):
// the production scaling and air pressure of the DEM's cells, and the point
// tables given by latitude and longitude. The cosmogenic basin runs check
// the DEMs of their own raster list (check_before_any_output).
std::vector<std::string> latitude_needs(const QelRunParameters& parameters);

// Write path + the key's value, or the output prefix + the suffix for "NULL".
std::string named_output(const CosmoSettings& settings, const QelStringKey& key, const std::string& suffix);

// A finite value, or `nodata` counted in `count`: extreme keys can take the
// nuclide and landscape formulas beyond the range of a float.
float finite_or_nodata(float value, long long& count, float nodata = kNoData);
// The one warning of an output whose `count` cells were not finite, naming
// the keys of the cause.
void report_not_finite(const std::string& output, long long count, const std::string& cause,
                       const std::vector<QelKeyName>& keys, float nodata = kNoData);

// The measured concentrations of the point table; a table without
// coordinates or points, or without the concentration column, stops.
std::vector<float> checked_concentrations(const CosmoSettings& settings, const QelSpatialCSVReader& points,
                                          const std::string& points_file);

// ---- The steps, in the order main.cpp runs them ----
// Each reads the settings and what else its signature names, and writes its
// own files; the steps after the step change read the rasters it wrote by
// their names. No step changes the DEM.

void check_before_any_output(const CosmoSettings& settings, const QelRasterInfo& header);
// Stops, naming the known modes, unless column_mode is one of kColumnModes.
void require_known_column_mode(const CosmoSettings& settings);
void snow_shielding(const CosmoSettings& settings, const QelRaster& dem);
void burn_raster_to_table(const CosmoSettings& settings, const QelRasterInfo& header);
void dem_hillshade(const CosmoSettings& settings, const QelRaster& dem);
// True when a basin analysis is asked for and the parameter file names the
// cosmogenic run; without a run none of the basin analyses runs.
bool cosmogenic_run_named(const CosmoSettings& settings);
// The analyses of the cosmogenic run, which reads its own DEMs and samples.
void cosmogenic_basin_runs(const CosmoSettings& settings);
void production_and_pressure_rasters(const CosmoSettings& settings, const QelRaster& dem);
void adjustment_time_series(const CosmoSettings& settings);
// The column calculator on a test particle. False when the run ends here,
// after the full history.
bool column_calculator(const CosmoSettings& settings);
void step_change_rasters(const CosmoSettings& settings, const QelRaster& dem);
void concentration_raster(const CosmoSettings& settings, const QelRaster& dem);
bool accumulation_switched_on(const CosmoSettings& settings);
// The points of the erosion-rate calculator are read against the DEM header.
void accumulation_block(const CosmoSettings& settings, const QelRaster& dem, const QelRasterInfo& header);
}  // namespace cosmo_tool

#endif
