// The keys that only qelmo-cosmo-tool reads, each with its default, its range and
// its help texts.

#ifndef COSMO_TOOL_KEYS_HPP
#define COSMO_TOOL_KEYS_HPP

#include "app/QelSharedKeys.hpp"

namespace cosmo_tool_keys
{
// The shared keys read as this program's own.
using namespace qel_keys;


// Defines the command set of the tool as constant objects: each ties the name used in a parameter
// file to a default and two help texts, and the numeric ones also to limits. Being inline, they
// can sit in a header included by several source files and still be one object each. The
// using-directive above puts the shared keys in the same scope, so main.cpp can ask for both sorts
// through one qualifier. Switches choose the blocks, which run in main.cpp's fixed order whatever
// the order in the parameter file; numbers and strings feed them. Many keys only matter together
// with another, and strings often use NULL to mean that no file is named.
inline const QelBoolKey check_cosmo_basins = QelBoolKey(
    "check_cosmo_basins", false,
    "Writes the basins of every sample of the cosmogenic run for checking.",
    "Needs cosmo_parameter_prefix; the files are named after each DEM of the run.");

// Takes two runs: this one cuts the DEMs and writes new parameter files, and only a run started
// with those files works on the small DEMs.
inline const QelBoolKey spawn_cosmo_basins = QelBoolKey(
    "spawn_cosmo_basins", false,
    "Cuts a small DEM around every sampled basin of the cosmogenic run.",
    "Run the program again with the _Spawned parameter files it writes.");

// The new rasters are picked up through the _Shield run files, so a later analysis has to name
// that set as its cosmo_parameter_prefix to use them.
inline const QelBoolKey make_shielding_rasters = QelBoolKey(
    "make_shielding_rasters", false,
    "Makes a topographic-shielding raster for every DEM of the cosmogenic run.",
    "It also writes a _Shield set of run files that name the new rasters.");

// A factor of 1 means no shielding, so with this off the files exist and can be read but leave
// production unreduced.
inline const QelBoolKey calculate_shielding = QelBoolKey(
    "calculate_shielding", false,
    "With make_shielding_rasters, computes the shielding; otherwise the shielding rasters hold 1.",
    "Computing shielding is slow on big DEMs: spawn basins first.");

// Tested in main.cpp before the other tool steps, ahead of the cosmogenic runs and the
// concentration blocks. The result is an effective depth, the same quantity that
// snow_shielding_raster_prefix reads.
inline const QelBoolKey calculate_snow_shielding = QelBoolKey(
    "calculate_snow_shielding", false,
    "Writes _SnowBL: the effective depth of the snowpack (g/cm^2) over every cell.",
    "snowpack_method chooses the elevation curve.");

// main.cpp enters the basin analyses on cosmogenic_run_named, not on this switch, so turning it on
// does nothing by itself when no run is named.
inline const QelBoolKey calculate_erosion_rates = QelBoolKey(
    "calculate_erosion_rates", false,
    "Basin-averaged erosion rates of the samples of the cosmogenic run.",
    "The results go to the read path under the run's prefix.");

inline const QelBoolKey calculate_soil_erosion_rates = QelBoolKey(
    "calculate_soil_erosion_rates", false,
    "Erosion rates of the soil samples of the cosmogenic run.",
    "A purely local calculation at each sample's cell.");

// The order from the smallest basin outward matters: an outer basin needs the rates inside it as
// known values before its own remaining area can be solved.
inline const QelBoolKey calculate_nested_erosion_rates = QelBoolKey(
    "calculate_nested_erosion_rates", false,
    "Erosion rates of nested basins, from the smallest outward.",
    "Each outer basin is inverted with the inner rates held fixed.");

inline const QelBoolKey use_spawned_basins = QelBoolKey(
    "use_spawned_basins", false,
    "With the full analysis, runs it on the spawned basins.",
    "Run spawn_cosmo_basins first.");

// The only switch here that defaults to on, so calculate_erosion_rates alone gives the full
// analysis; the fast one has to be asked for by setting this to false.
inline const QelBoolKey calculate_using_muons_and_errors = QelBoolKey(
    "calculate_using_muons_and_errors", true,
    "With calculate_erosion_rates, the full analysis with muons and uncertainties; otherwise the basic one.",
    "The basic analysis gives ballpark rates fast.");

// main.cpp calls the production and pressure step with a constant true, so this switch is not
// tested there but is left to the step itself.
inline const QelBoolKey print_production_raster = QelBoolKey(
    "print_production_raster", false,
    "Writes _PROD: the production scaling factor of every cell.",
    "Needs the atmosphere grids NCEP2.bin and NCEP_hgt.bin in the working directory.");

inline const QelBoolKey print_pressure_raster = QelBoolKey(
    "print_pressure_raster", false,
    "Writes _ATMPRESSURE: the atmospheric pressure (hPa) of every cell.",
    "Needs the atmosphere grids NCEP2.bin and NCEP_hgt.bin in the working directory.");

inline const QelBoolKey print_scaling_and_shielding_rasters = QelBoolKey(
    "print_scaling_and_shielding_rasters", false,
    "Writes the complete scaling and shielding rasters of the cosmogenic run.",
    "Only together with one of the basin analyses.");

// main.cpp returns straight after the column calculator when it reports false, as the full history
// does. The step-change, concentration and accumulation blocks are then skipped even if their
// switches are on, and the exit code is still 0.
inline const QelBoolKey transient_column_calculator = QelBoolKey(
    "transient_column_calculator", false,
    "Runs the column calculator in the mode column_mode.",
    "The full_transient mode ends the program after its table; a mode it does not know is refused.");

inline const QelBoolKey CRN_adjustment_timeseries = QelBoolKey(
    "CRN_adjustment_timeseries", false,
    "Writes the table of how 10Be, 26Al and 14C adjust after a step change of erosion rate.",
    "The table is CRN_adjustment_data_file in the write path.");

// Runs before the accumulation block, which reads a raster of this kind. Both can work in one run
// only if the name is set and the read path leads to the place the write path wrote to.
inline const QelBoolKey calculate_CRN_concentration_raster = QelBoolKey(
    "calculate_CRN_concentration_raster", false,
    "Writes the steady-state concentration of nuclide_for_prediction in every cell.",
    "Named cosmo_concentration_raster_prefix, or _CONC.");

// Because georeferencing is not compared, a raster of the same size but from another area would
// pass the row and column test and give wrong scaling; matching the two is up to the user.
inline const QelBoolKey load_production_raster = QelBoolKey(
    "load_production_raster", false,
    "Reads the production raster read path + read fname + production_raster_suffix instead of computing it.",
    "The run stops, naming the file, when its header or data file is missing or its data are short, and a "
    "calculation that uses it stops when its rows and columns differ from the DEM's; its georeferencing is not "
    "compared with the DEM's.");

inline const QelBoolKey calculate_erosion_rates_new = QelBoolKey(
    "calculate_erosion_rates_new", false,
    "Inverts the measured concentrations of points_filename into catchment erosion rates.",
    "Writes _CN_ERATE.csv.");

inline const QelBoolKey calculate_accumulated_CRN_concentration = QelBoolKey(
    "calculate_accumulated_CRN_concentration", false,
    "Writes the concentration of the sediment leaving the catchment of every cell.",
    "Reads the concentration raster cosmo_concentration_raster_prefix.");

inline const QelBoolKey calculate_accumulated_CRN_concentration_from_points = QelBoolKey(
    "calculate_accumulated_CRN_concentration_from_points", false,
    "Runs the filling, flow routing and rasters of the accumulation block and nothing more.",
    "Writes no file.");

inline const QelBoolKey print_outlet_accumulated_concentration = QelBoolKey(
    "print_outlet_accumulated_concentration", false,
    "Writes the accumulated concentration at the outlet of every basin of the DEM.",
    "One row per outlet node; the file is cosmo_accumulated_concentration_points_fname or _ACCCONC_pts.csv.");

// Its table is the input that erate_use_accumulated_points switches the inversion to, so changes
// to its name or columns affect both.
inline const QelBoolKey sample_accumulated_conc_in_channels = QelBoolKey(
    "sample_accumulated_conc_in_channels", false,
    "Writes _SAMPLED_CN.csv: the accumulated concentration at every thinning_factor_for_sampling-th channel node.",
    "Its channels start at threshold_pixels_for_sampling cells.");

inline const QelBoolKey calculate_average_erosion_from_erosion_raster = QelBoolKey(
    "calculate_average_erosion_from_erosion_raster", false,
    "Writes _AVGEROS: the mean erosion rate of the catchment of every cell.",
    "In the units of the erosion raster.");

// Needs the table that sample_accumulated_conc_in_channels writes. Since those concentrations come
// from known erosion rates, the inverted rates can be compared with the ones put in.
inline const QelBoolKey erate_use_accumulated_points = QelBoolKey(
    "erate_use_accumulated_points", false,
    "The erosion-rate calculator reads _SAMPLED_CN.csv instead of points_filename.",
    "A check of the inversion against the forward model.");

inline const QelBoolKey read_points_csv = QelBoolKey(
    "read_points_csv", false,
    "Declared for parameter files shared with the other programs.",
    "No block of this program reads it.");

// Runs before the concentration block, so its erosion and time rasters can serve as input to a
// step-change concentration calculation.
inline const QelBoolKey make_step_change_rasters = QelBoolKey(
    "make_step_change_rasters", false,
    "Writes rasters of a synthetic basin after a step change of uplift.",
    "Erosion, elevation, time since the step, node type and chi rasters, and a hillshade.");

// Enough on its own to start the concentration block, as main.cpp runs it when either this or
// calculate_CRN_concentration_raster is on. Mind the unit change: a raster prepared in g/cm^2/yr
// for the steady case would be read as m/yr here.
inline const QelBoolKey calculate_step_change_CRN_concentration_raster = QelBoolKey(
    "calculate_step_change_CRN_concentration_raster", false,
    "The concentration block writes the concentrations after a step change of erosion rate.",
    "The erosion raster is then in m/yr and the time raster gives the years since the step.");

// The 0.1 turns kg/m^2 into g/cm^2. With the default density, 0.0001 m/yr x 2650 x 0.1 gives
// 0.0265 g/cm^2/yr. Leave it off for a raster already in g/cm^2/yr, or the rates come out 265
// times too high.
inline const QelBoolKey convert_units_when_input_erosion_in_m_yr = QelBoolKey(
    "convert_units_when_input_erosion_in_m_yr", false,
    "The erosion raster of the accumulation block is in m/yr and is converted to g/cm^2/yr.",
    "Multiplies by rock_density_kg_m3 x 0.1.");

// The number and its text are given separately, so change both together: the literal is the
// nearest float to 0.035, and the text keeps the short decimal form. With the default peak of 30
// g/cm^2 at 1500 m, this slope brings the snowpack to zero about 857 m lower, near 643 m.
inline const QelFloatKey snow_SlopeAscend = QelFloatKey(
    "snow_SlopeAscend", 0.0350000001f, "0.035",
    "Bilinear snow: rise of the snowpack (g/cm^2 per m) below the peak elevation.",
    "Positive.")
    .at_least(0)
    .at_most(10);

// The sign is part of the value, and the upper limit of 0 refuses a positive slope. With the
// defaults, 30 / 0.03 = 1000 m above the peak, the snowpack reaches zero at 2500 m.
inline const QelFloatKey snow_SlopeDescend = QelFloatKey(
    "snow_SlopeDescend", -0.0299999993f, "-0.03",
    "Bilinear snow: change of the snowpack (g/cm^2 per m) above the peak elevation.",
    "Negative, so the snowpack thins above its peak.")
    .at_least(-10)
    .at_most(0);

inline const QelFloatKey snow_PeakElevation = QelFloatKey(
    "snow_PeakElevation", 1500.0f, "1500",
    "Bilinear snow: elevation (m) of the peak snowpack.",
    "In m.")
    .at_least(-1000)
    .at_most(10000);

// Shared by both snow curves, so a change here affects whichever snowpack_method is chosen. The
// small positive lower limit refuses a peak of 0.
inline const QelFloatKey snow_PeakSnowpack = QelFloatKey(
    "snow_PeakSnowpack", 30.0f, "30",
    "The peak (bilinear) or maximum (Richards) snowpack.",
    "An effective depth in g/cm^2.")
    .at_least(0.001)
    .at_most(1e6);

// The lower limit is exclusive because the exponent divides in the Richards curve; at_least(0)
// would let 0 through.
inline const QelFloatKey snow_v = QelFloatKey(
    "snow_v", 0.5f, "0.5",
    "Richards snow: shape exponent of the growth curve.",
    "A shape exponent.")
    .greater_than(0)
    .at_most(100);

inline const QelFloatKey snow_lambda = QelFloatKey(
    "snow_lambda", 0.5f, "0.5",
    "Richards snow: elevation parameter (m) of the growth curve.",
    "In m.")
    .at_least(-1000)
    .at_most(10000);

inline const QelFloatKey snow_MaximumSlope = QelFloatKey(
    "snow_MaximumSlope", 0.0500000007f, "0.05",
    "Richards snow: maximum slope of the growth curve.",
    "In g/cm^2 per m.")
    .at_least(0)
    .at_most(10);

// The counterpart of effective_erosion_rate, with the same unit and the same default: unless one
// of them is changed, the step has no height and nothing adjusts.
inline const QelFloatKey effective_erosion_rate_new = QelFloatKey(
    "effective_erosion_rate_new", 0.00999999978f, "0.01",
    "Erosion rate after the step change of the test benches.",
    "An effective rate in g/cm^2/yr.")
    .at_least(0)
    .at_most(1000);

inline const QelFloatKey time_since_step = QelFloatKey(
    "time_since_step", 0.0f, "0",
    "Years since the step change of the column calculator.",
    "In years.")
    .at_least(0)
    .at_most(1e10);

// A single number stands for two effects multiplied together: shielding of 0.9 at a site with
// scaling 4 is entered as 3.6. That is why the limit lies far above 1, although shielding alone
// cannot exceed it.
inline const QelFloatKey total_shielding_test = QelFloatKey(
    "total_shielding_test", 1.0f, "1",
    "Product of shielding and production scaling of the test particle.",
    "1 is an unshielded site at sea level and high latitude.")
    .greater_than(0)
    .at_most(200);

// Top and bottom both default to 0, which is an interval without thickness, so a depth-integrated
// test needs at least the bottom set. In rock of 2650 kg/m^3, 1 m is 265 g/cm^2.
inline const QelFloatKey transient_effective_depth_test_top = QelFloatKey(
    "transient_effective_depth_test_top", 0.0f, "0",
    "Top effective depth of the depth-integrated test calculations.",
    "In g/cm^2.")
    .at_least(0)
    .at_most(1e6);

inline const QelFloatKey transient_effective_depth_test_bottom = QelFloatKey(
    "transient_effective_depth_test_bottom", 0.0f, "0",
    "Bottom effective depth of the depth-integrated test calculations.",
    "In g/cm^2.")
    .at_least(0)
    .at_most(1e6);

inline const QelFloatKey transient_effective_depth_test = QelFloatKey(
    "transient_effective_depth_test", 0.0f, "0",
    "Effective depth of the test particle.",
    "In g/cm^2.")
    .at_least(0)
    .at_most(1e6);

// 501 rows enclose 500 intervals, counting the row at time 0: the default 200000 gives one row
// every 400 years. A longer end time therefore coarsens the table instead of lengthening it.
inline const QelFloatKey transient_CRN_response_end_time = QelFloatKey(
    "transient_CRN_response_end_time", 200000.0f, "200000",
    "Last time (years) of the adjustment time series.",
    "The table has 501 rows, a five-hundredth of this apart.")
    .at_least(0)
    .at_most(1e10);

inline const QelFloatKey transient_column_latitude = QelFloatKey(
    "transient_column_latitude", 0.0f, "0",
    "Latitude of the transient column.",
    "Decimal degrees.")
    .at_least(-90)
    .at_most(90);

// The range admits both common conventions, -180 to 180 and 0 to 360, so 350 and -10 are both
// accepted for the same meridian.
inline const QelFloatKey transient_column_longitude = QelFloatKey(
    "transient_column_longitude", 0.0f, "0",
    "Longitude of the transient column.",
    "Decimal degrees.")
    .at_least(-180)
    .at_most(360);

inline const QelFloatKey transient_column_elevation = QelFloatKey(
    "transient_column_elevation", 0.0f, "0",
    "Elevation of the transient column.",
    "In m; the air pressure is known only from -1000 to 10000 m.")
    .at_least(-1000)
    .at_most(10000);

// Given in metres, unlike the test depths above, which are in g/cm^2. The lower limit keeps
// successive samples at different depths.
inline const QelFloatKey transient_column_sample_spacing = QelFloatKey(
    "transient_column_sample_spacing", 0.5f, "0.5",
    "Depth between the samples of the transient column.",
    "In m; the first sample is at the surface.")
    .at_least(0.001)
    .at_most(1000);

// At the default density, 0.01 g/cm^2/yr is 0.01 / 265, about 0.000038 m/yr or 0.038 mm/yr. It is
// a fallback: a raster named in background_erosion_rate_raster_prefix takes its place.
inline const QelFloatKey effective_erosion_rate = QelFloatKey(
    "effective_erosion_rate", 0.00999999978f, "0.01",
    "Steady erosion rate of the forward models.",
    "An effective rate in g/cm^2/yr, used where no erosion raster is named.")
    .at_least(0)
    .at_most(1000);

// A thickness of 0 means no self-shielding. For 10 cm of rock at 2650 kg/m^3 the value is 26.5,
// not 10.
inline const QelFloatKey self_shield_eff_thickness = QelFloatKey(
    "self_shield_eff_thickness", 0.0f, "0",
    "Self-shielding thickness of every cell where no raster is named.",
    "An effective depth in g/cm^2.")
    .at_least(0)
    .at_most(1e6);

inline const QelFloatKey snow_shield_eff_thickness = QelFloatKey(
    "snow_shield_eff_thickness", 0.0f, "0",
    "Snow-shielding thickness of every cell where no raster is named.",
    "An effective depth in g/cm^2.")
    .at_least(0)
    .at_most(1e6);

// The unit is easy to mistake: 0.1 is within the range but means 100 mm/yr, not 0.1 mm/yr. Zero is
// refused, since a steady landscape with relief needs some uplift to hold it.
inline const QelFloatKey step_change_uplift_old = QelFloatKey(
    "step_change_uplift_old", 9.99999975e-05f, "0.0001",
    "Uplift rate before the step change, in m/yr.",
    "In m/yr: the default 0.0001 is 0.1 mm/yr.")
    .greater_than(0)
    .at_most(1);

inline const QelFloatKey step_change_uplift_new = QelFloatKey(
    "step_change_uplift_new", 0.00100000005f, "0.001",
    "Uplift rate after the step change, in m/yr.",
    "In m/yr: the default 0.001 is 1 mm/yr.")
    .greater_than(0)
    .at_most(1);

// K is not a key of its own but follows from this relief and the old uplift, so changing either
// also changes the landscape after the step.
inline const QelFloatKey step_change_old_relief = QelFloatKey(
    "step_change_old_relief", 1000.0f, "1000",
    "Relief (m) of the old steady landscape.",
    "Calibrates the erodibility K.")
    .greater_than(0)
    .at_most(10000);

inline const QelFloatKey step_change_uplift_age = QelFloatKey(
    "step_change_uplift_age", 100000.0f, "100000",
    "Years since the step change of uplift.",
    "In years.")
    .at_least(0)
    .at_most(1e10);

// A gradient, not an angle: 0.25 is about 14 degrees and the new regime's 0.4 about 22 degrees.
inline const QelFloatKey step_change_Sc_old = QelFloatKey(
    "step_change_Sc_old", 0.25f, "0.25",
    "Critical hillslope gradient in the old regime.",
    "Rise over run.")
    .greater_than(0)
    .at_most(100);

inline const QelFloatKey step_change_Sc_new = QelFloatKey(
    "step_change_Sc_new", 0.400000006f, "0.4",
    "Critical hillslope gradient in the new regime.",
    "Rise over run.")
    .greater_than(0)
    .at_most(100);

inline const QelFloatKey m = QelFloatKey(
    "m", 0.5f, "0.5",
    "Declared for parameter files shared with the other programs.",
    "No block of this program reads it.")
    .at_least(0)
    .at_most(10);

// Solving the stream-power law for slope takes a power of 1/n, so 0 is excluded by the strict
// lower limit.
inline const QelFloatKey n = QelFloatKey(
    "n", 1.0f, "1",
    "Slope exponent n of the stream-power model of the step change.",
    "Usually 1.")
    .greater_than(0)
    .at_most(10);

// Scales the conversion between m/yr and g/cm^2/yr in direct proportion, so a density 10 % too
// high makes converted rates 10 % too high.
inline const QelFloatKey rock_density_kg_m3 = QelFloatKey(
    "rock_density_kg_m3", 2650.0f, "2650",
    "Rock density of the unit conversions.",
    "In kg/m^3; quartz-rich rock is about 2650.")
    .at_least(100)
    .at_most(10000);

// Counted in cells, so the width on the ground follows the DEM: 20 cells are 600 m at 30 m
// resolution but only 20 m at 1 m. Like the other integer keys here it has no upper limit.
inline const QelIntKey spawn_padding_pixels = QelIntKey(
    "spawn_padding_pixels", 20,
    "Cells of padding around each spawned basin.",
    "Enough to keep the shielding of the basin's edge.")
    .at_least(0);

// Depths start at 0, hence n - 1 intervals: the defaults give samples at 0 and 0.5 m. At a spacing
// of 0.5 m, the 1000 m limit allows up to 2001 samples. This limit joins two keys, so the range
// below cannot express it.
inline const QelIntKey transient_column_n_samples = QelIntKey(
    "transient_column_n_samples", 2,
    "Number of sample depths in the transient column.",
    "At least 1; with full_transient the deepest sample, (n - 1) x transient_column_sample_spacing, lies at most "
    "1000 m down.")
    .at_least(1);

inline const QelIntKey thinning_factor_for_sampling = QelIntKey(
    "thinning_factor_for_sampling", 100,
    "Keep every n-th channel node in _SAMPLED_CN.csv.",
    "1 keeps every channel node.")
    .at_least(1);

// As a cell count it means different areas on different DEMs: 5000 cells are 4.5 km^2 at 30 m
// resolution and 0.5 km^2 at 10 m.
inline const QelIntKey threshold_pixels_for_sampling = QelIntKey(
    "threshold_pixels_for_sampling", 5000,
    "Contributing cells at which a channel of the sampling network starts.",
    "A count of cells, not an area.")
    .at_least(1);

// The test is strict: a cell with exactly 500 contributing cells is still hillslope and one with
// 501 is channel. It is separate from threshold_pixels_for_sampling, which sets the sampling
// network.
inline const QelIntKey step_change_contributing_pixels = QelIntKey(
    "step_change_contributing_pixels", 500,
    "Cells with more contributing cells than this are channels of the step-change basin.",
    "The others are hillslopes at the critical gradient.")
    .at_least(1);

// The default is the four-letter text NULL, not a null pointer; it stands for no cosmogenic run.
inline const QelStringKey cosmo_parameter_prefix = QelStringKey(
    "cosmo_parameter_prefix", "NULL",
    "File prefix of the cosmogenic run in the read path.",
    "Its files are prefix.CRNParam, prefix_CRNData.csv, prefix_CRNRasters.csv and prefix_CRNSoilInfo.csv.");

inline const QelStringKey snowpack_method = QelStringKey(
    "snowpack_method", "Bilinear",
    "Elevation curve of the snow shielding.",
    "Bilinear or Richards, spelt exactly so.");

// The default is not one of the modes, so turning on transient_column_calculator without choosing
// a mode is refused instead of running some mode unasked.
inline const QelStringKey column_mode = QelStringKey(
    "column_mode", "void",
    "Mode of the column calculator.",
    "step_change, step_change_depth_integrated, full_transient or steady_state; another name is refused when "
    "transient_column_calculator is on.");

// The -9999 in the last row marks the end of the history and is not a time, so a file needs that
// row after its real entries.
inline const QelStringKey transient_history_file = QelStringKey(
    "transient_history_file", "NULL",
    "Erosion history of the full_transient mode, in the read path.",
    "A csv with the header time,rate,removal; rates in m/yr; the last row has the time -9999.");

inline const QelStringKey transient_particle_data_file = QelStringKey(
    "transient_particle_data_file", "NULL",
    "Name of the column table written in the write path.",
    "Only column_mode full_transient writes it; .csv is added when the name lacks it; a \"..\" component is "
    "refused.");

// Without the write prefix, runs with different write fnames but the same write path use the same
// file name; set this key to keep their tables apart.
inline const QelStringKey CRN_adjustment_data_file = QelStringKey(
    "CRN_adjustment_data_file", "CRN_adjustment_data_out.csv",
    "Name of the adjustment time series table.",
    "Written in the write path, without the write prefix; a \"..\" component is refused.");

inline const QelStringKey self_shielding_raster_prefix = QelStringKey(
    "self_shielding_raster_prefix", "NULL",
    "Raster of self-shielding effective depths (g/cm^2) in the read path.",
    "NULL uses self_shield_eff_thickness everywhere.");

inline const QelStringKey snow_shielding_raster_prefix = QelStringKey(
    "snow_shielding_raster_prefix", "NULL",
    "Raster of snow-shielding effective depths (g/cm^2) in the read path.",
    "NULL uses snow_shield_eff_thickness everywhere.");

// A factor, not a depth: here no effect is 1, while in the self and snow rasters no effect is 0.
// Swapping the two kinds of raster would not show up as a missing file.
inline const QelStringKey topographic_shielding_raster_prefix = QelStringKey(
    "topographic_shielding_raster_prefix", "NULL",
    "Raster of topographic shielding factors (0 to 1) in the read path.",
    "NULL means no topographic shielding (1).");

// The unit depends on the block that reads it, so one raster cannot serve both the steady and the
// step-change concentrations as it stands.
inline const QelStringKey background_erosion_rate_raster_prefix = QelStringKey(
    "background_erosion_rate_raster_prefix", "NULL",
    "Raster of erosion rates in the read path.",
    "In g/cm^2/yr, but in m/yr for the step-change concentrations; NULL uses effective_erosion_rate.");

inline const QelStringKey quartz_content_raster_prefix = QelStringKey(
    "quartz_content_raster_prefix", "NULL",
    "Declared for parameter files shared with the other programs.",
    "No block of this program reads it.");

// The fallback for an unknown name is Braucher, not this default. A misspelt BraucherBorchers
// therefore lets the run go on with another scheme, announced only by a message at start.
inline const QelStringKey muon_scheme_for_prediction = QelStringKey(
    "muon_scheme_for_prediction", "BraucherBorchers",
    "Muon production scheme of the forward models.",
    "Schaller, Braucher, BraucherBorchers, Granger or newCRONUS; another name is said at start and Braucher is "
    "used.");

inline const QelStringKey nuclide_for_prediction = QelStringKey(
    "nuclide_for_prediction", "Be10",
    "Nuclide of the forward models.",
    "Be10, Al26 or C14.");

// print_production_raster writes under the output prefix, while this is looked up under the read
// path and read fname; the two meet only when those settings agree.
inline const QelStringKey production_raster_suffix = QelStringKey(
    "production_raster_suffix", "_PROD",
    "Suffix after read path + read fname of the production raster that load_production_raster reads.",
    "_PROD reads what print_production_raster wrote.");

// A fixed text that does not derive from nuclide_for_prediction: for Al26 or C14, set it too if
// the heading should match. Writing and reading share the key, so a table written under one name
// needs the same name when it is read back.
inline const QelStringKey concentration_column_name = QelStringKey(
    "concentration_column_name", "Be10_CONC",
    "Concentration column (atoms/g) of the point tables written and read.",
    "The erosion-rate calculator reads this column of its points.");

inline const QelStringKey cosmo_accumulated_concentration_points_fname = QelStringKey(
    "cosmo_accumulated_concentration_points_fname", "NULL",
    "Name of the outlet table of accumulated concentrations in the write path.",
    "NULL writes _ACCCONC_pts.csv under the output prefix.");

// The NULL default works for writing only. To chain the two blocks, give a name, since the
// accumulation does not fall back to _CONC.
inline const QelStringKey cosmo_concentration_raster_prefix = QelStringKey(
    "cosmo_concentration_raster_prefix", "NULL",
    "Concentration raster: written by the concentration block in the write path, read by the accumulation in the "
    "read path.",
    "NULL writes _CONC; the accumulation needs a name.");

inline const QelStringKey cosmo_accumulated_concentration_raster_prefix = QelStringKey(
    "cosmo_accumulated_concentration_raster_prefix", "NULL",
    "Name of the accumulated-concentration raster in the write path.",
    "NULL writes _ACCCONC under the output prefix.");

inline const QelStringKey points_filename = QelStringKey(
    "points_filename", "CRN_points.csv",
    "Point table of measured concentrations in the read path.",
    "With latitude, longitude and the column concentration_column_name.");

// With NULL the step has only just happened in every cell, so the concentrations are still those
// of the old erosion rate; a raster is needed to see any adjustment.
inline const QelStringKey time_since_change_raster_prefix = QelStringKey(
    "time_since_change_raster_prefix", "NULL",
    "Raster of years since the step change, in the read path.",
    "The step-change block writes it under this name; NULL uses 0 everywhere.");

}  // namespace cosmo_tool_keys

#endif
