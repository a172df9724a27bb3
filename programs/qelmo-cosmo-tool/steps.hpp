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

// The modes of the column calculator, compared exactly.
inline constexpr const char* kColumnModes[] = {"step_change", "step_change_depth_integrated", "full_transient",
                                               "steady_state"};

// The atmosphere grids of the forward models are read from the working
// directory.
inline constexpr const char* kAtmospherePath = "./";

// What the blocks share: the settings, the DEM header and the DEM with its
// seas removed, which no block changes.
struct CosmoRun
{
    QelRunParameters& Parameters;
    QelRasterInfo Header;
    QelRaster DEM;

    std::string prefix() const { return Parameters.output_prefix(); }
    const std::string& extension() const { return Parameters.DEMReadExtension; }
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

typedef std::vector<std::reference_wrapper<const QelBoolKey>> Switches;

// The switches that need a cosmogenic run. The production and pressure
// rasters need none, so they are not among them.
extern const Switches kBasinSwitches;

// True when one of the switches is on.
bool any_on(const CosmoRun& run, const Switches& switches);

// Write path + the key's value, or the output prefix + the suffix for "NULL".
std::string named_output(const CosmoRun& run, const QelStringKey& key, const std::string& suffix);

// A finite value, or `nodata` counted in `count`: extreme keys can take the
// nuclide and landscape formulas beyond the range of a float.
float finite_or_nodata(float value, long long& count, float nodata = kNoData);
// The one warning of an output whose `count` cells were not finite, naming
// the keys of the cause.
void report_not_finite(const std::string& output, long long count, const std::string& cause,
                       const std::vector<QelKeyName>& keys, float nodata = kNoData);

// The measured concentrations of the point table; a table without
// coordinates or points, or without the concentration column, stops.
std::vector<float> checked_concentrations(const CosmoRun& run, const QelSpatialCSVReader& points,
                                          const std::string& points_file);

// ---- The steps, in the order main.cpp runs them ----
void check_before_any_output(const CosmoRun& run);
// Stops, naming the known modes, unless column_mode is one of kColumnModes.
void require_known_column_mode(const CosmoRun& run);
void snow_shielding(CosmoRun& run);
void burn_raster_to_table(CosmoRun& run);
void dem_hillshade(CosmoRun& run);
// True when a basin analysis is asked for and the parameter file names the
// cosmogenic run; without a run the basin switches are turned off.
bool cosmogenic_run_named(CosmoRun& run);
void cosmogenic_basin_runs(CosmoRun& run);
void production_and_pressure_rasters(CosmoRun& run);
void adjustment_time_series(CosmoRun& run);
// The column calculator on a test particle. False when the run ends here,
// after the full history.
bool column_calculator(CosmoRun& run);
void step_change_rasters(CosmoRun& run);
void concentration_raster(CosmoRun& run);
bool accumulation_switched_on(const CosmoRun& run);
void accumulation_block(CosmoRun& run);
}  // namespace cosmo_tool

#endif
