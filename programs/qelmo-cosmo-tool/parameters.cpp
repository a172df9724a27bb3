// The parameter table of qelmo-cosmo-tool: what the program says about itself
// and every key it reads, with its default, help texts and allowed range.
#include "parameters.hpp"

#include <string>

namespace
{
const char* const kProgramName = "qelmo-cosmo-tool";

// ---------------------------------------------------------------------------
// The parameter table: 107 keys, bools first, then floats, ints and strings,
// each in its fixed order.
// ---------------------------------------------------------------------------

void declare_bool_keys(QelParameterTable& t)
{
  t.add_bool("only_check_parameters", false, "Load and clean the DEM, then stop.",
             "Use this to check that the parameter file and the DEM can be read before a long run.");
  t.add_bool("print_raster_without_seas", false, "With remove_seas, writes the cleaned DEM under the output "
             "prefix with no suffix.", "DANGER: when the output prefix names the input DEM, the DEM is replaced.");
  t.add_bool("convert_csv_to_geojson", false, "Writes each point table of the burning and erosion-rate blocks "
             "again as GeoJSON.", "GeoJSON files are much bigger than the csv files.");
  t.add_bool("print_channels_to_csv", false, "With calculate_erosion_rates_new, writes _CN.csv: the channel "
             "network the samples snap to.", "Its sources start at threshold_contributing_pixels cells.");
  t.add_bool("check_cosmo_basins", false, "Writes the basins of every sample of the cosmogenic run for checking.",
             "Needs cosmo_parameter_prefix; the files are named after each DEM of the run.");
  t.add_bool("spawn_cosmo_basins", false, "Cuts a small DEM around every sampled basin of the cosmogenic run.",
             "Run the program again with the _Spawned parameter files it writes.");
  t.add_bool("make_shielding_rasters", false, "Makes a topographic-shielding raster for every DEM of the "
             "cosmogenic run.", "It also writes a _Shield set of run files that name the new rasters.");
  t.add_bool("calculate_shielding", false, "With make_shielding_rasters, computes the shielding; otherwise "
             "the shielding rasters hold 1.", "Computing shielding is slow on big DEMs: spawn basins first.");
  t.add_bool("calculate_snow_shielding", false, "Writes _SnowBL: the effective depth of the snowpack (g/cm^2) "
             "over every cell.", "snowpack_method chooses the elevation curve.");
  t.add_bool("calculate_erosion_rates", false, "Basin-averaged erosion rates of the samples of the cosmogenic run.",
             "The results go to the read path under the run's prefix.");
  t.add_bool("calculate_soil_erosion_rates", false, "Erosion rates of the soil samples of the cosmogenic run.",
             "A purely local calculation at each sample's cell.");
  t.add_bool("calculate_nested_erosion_rates", false, "Erosion rates of nested basins, from the smallest "
             "outward.", "Each outer basin is inverted with the inner rates held fixed.");
  t.add_bool("use_spawned_basins", false, "With the full analysis, runs it on the spawned basins.",
             "Run spawn_cosmo_basins first.");
  t.add_bool("calculate_using_muons_and_errors", true, "With calculate_erosion_rates, the full analysis with "
             "muons and uncertainties; otherwise the basic one.", "The basic analysis gives ballpark rates fast.");
  t.add_bool("print_production_raster", false, "Writes _PROD: the production scaling factor of every cell.",
             "Needs the atmosphere grids NCEP2.bin and NCEP_hgt.bin in the working directory.");
  t.add_bool("print_pressure_raster", false, "Writes _ATMPRESSURE: the atmospheric pressure (hPa) of every cell.",
             "Needs the atmosphere grids NCEP2.bin and NCEP_hgt.bin in the working directory.");
  t.add_bool("print_scaling_and_shielding_rasters", false, "Writes the complete scaling and shielding rasters "
             "of the cosmogenic run.", "Only together with one of the basin analyses.");
  t.add_bool("transient_column_calculator", false, "Runs the column calculator in the mode column_mode.",
             "The full_transient mode and an unknown mode end the program.");
  t.add_bool("CRN_adjustment_timeseries", false, "Writes the table of how 10Be, 26Al and 14C adjust after a step "
             "change of erosion rate.", "The table is CRN_adjustment_data_file in the write path.");
  t.add_bool("calculate_CRN_concentration_raster", false, "Writes the steady-state concentration of "
             "nuclide_for_prediction in every cell.", "Named cosmo_concentration_raster_prefix, or _CONC.");
  t.add_bool("load_production_raster", false, "Reads the production raster read path + read fname + "
             "production_raster_suffix instead of computing it.", "There is no check that the raster exists.");
  t.add_bool("calculate_erosion_rates_new", false, "Inverts the measured concentrations of points_filename into "
             "catchment erosion rates.", "Writes _CN_ERATE.csv.");
  t.add_bool("calculate_accumulated_CRN_concentration", false, "Writes the concentration of the sediment leaving "
             "the catchment of every cell.", "Reads the concentration raster cosmo_concentration_raster_prefix.");
  t.add_bool("calculate_accumulated_CRN_concentration_from_points", false, "Runs the filling, flow routing and "
             "rasters of the accumulation block and nothing more.", "Writes no file.");
  t.add_bool("print_outlet_accumulated_concentration", false, "Writes the accumulated concentration at the outlet "
             "of every basin of the DEM.", "One row per outlet node; the file is "
             "cosmo_accumulated_concentration_points_fname or _ACCCONC_pts.csv.");
  t.add_bool("sample_accumulated_conc_in_channels", false, "Writes _SAMPLED_CN.csv: the accumulated concentration "
             "at every thinning_factor_for_sampling-th channel node.",
             "Its channels start at threshold_pixels_for_sampling cells.");
  t.add_bool("calculate_average_erosion_from_erosion_raster", false, "Writes _AVGEROS: the mean erosion rate of "
             "the catchment of every cell.", "In the units of the erosion raster.");
  t.add_bool("erate_use_accumulated_points", false, "The erosion-rate calculator reads _SAMPLED_CN.csv instead of "
             "points_filename.", "A check of the inversion against the forward model.");
  t.add_bool("read_points_csv", false, "Declared for parameter files shared with the other programs.",
             "No block of this program reads it.");
  t.add_bool("burn_raster_to_csv", false, "Burns the values of the raster burn_raster_prefix into the point table "
             "csv_to_burn_name.", "Writes _burned.csv.");
  t.add_bool("make_step_change_rasters", false, "Writes rasters of a synthetic basin after a step change of uplift.",
             "Erosion, elevation, time since the step, node type and chi rasters, and a hillshade.");
  t.add_bool("carve_before_fill", false, "The step-change block breaches the DEM before filling it.",
             "Carving cuts through dams so channels are not flooded flat.");
  t.add_bool("get_basins_from_outlets", false, "The step-change block takes its basin from basin_outlet_csv.",
             "Otherwise it takes the largest complete catchment of the DEM.");
  t.add_bool("calculate_step_change_CRN_concentration_raster", false, "The concentration block writes the "
             "concentrations after a step change of erosion rate.",
             "The erosion raster is then in m/yr and the time raster gives the years since the step.");
  t.add_bool("convert_units_when_input_erosion_in_m_yr", false, "The erosion raster of the accumulation block is in "
             "m/yr and is converted to g/cm^2/yr.", "Multiplies by rock_density_kg_m3 x 0.1.");
}

void declare_float_keys(QelParameterTable& t)
{
  // The step-change keys repeat this key in some parameter lists; it is one
  // key with one value for every block that fills.
  t.add_float("snow_SlopeAscend", 0.035f, "0.035", "Bilinear snow: rise of the snowpack (g/cm^2 per m) below "
              "the peak elevation.", "Positive.");
  t.add_float("snow_SlopeDescend", -0.03f, "-0.03", "Bilinear snow: change of the snowpack (g/cm^2 per m) above "
              "the peak elevation.", "Negative, so the snowpack thins above its peak.");
  t.add_float("snow_PeakElevation", 1500.0f, "1500", "Bilinear snow: elevation (m) of the peak snowpack.", "In m.");
  t.add_float("snow_PeakSnowpack", 30.0f, "30", "The peak (bilinear) or maximum (Richards) snowpack.",
              "An effective depth in g/cm^2.");
  t.add_float("snow_v", 0.5f, "0.5", "Richards snow: shape exponent of the growth curve.",
              "Values of 0 or below count as 0.001.");
  t.add_float("snow_lambda", 0.5f, "0.5", "Richards snow: elevation parameter (m) of the growth curve.", "In m.");
  t.add_float("snow_MaximumSlope", 0.05f, "0.05", "Richards snow: maximum slope of the growth curve.",
              "In g/cm^2 per m.");
  t.add_float("effective_erosion_rate_new", 0.01f, "0.01", "Erosion rate after the step change of the test "
              "benches.", "An effective rate in g/cm^2/yr.");
  t.add_float("time_since_step", 0.0f, "0", "Years since the step change of the column calculator.", "In years.");
  t.add_float("total_shielding_test", 1.0f, "1", "Product of shielding and production scaling of the test "
              "particle.", "1 is an unshielded site at sea level and high latitude.");
  t.add_float("transient_effective_depth_test_top", 0.0f, "0", "Top effective depth of the depth-integrated test "
              "calculations.", "In g/cm^2.");
  t.add_float("transient_effective_depth_test_bottom", 0.0f, "0", "Bottom effective depth of the depth-integrated "
              "test calculations.", "In g/cm^2.");
  t.add_float("transient_effective_depth_test", 0.0f, "0", "Effective depth of the test particle.", "In g/cm^2.");
  t.add_float("transient_CRN_response_end_time", 200000.0f, "200000", "Last time (years) of the adjustment time "
              "series.", "The table has 501 rows, a five-hundredth of this apart.");
  t.add_float("transient_column_latitude", 0.0f, "0", "Latitude of the transient column.", "Decimal degrees.");
  t.add_float("transient_column_longitude", 0.0f, "0", "Longitude of the transient column.", "Decimal degrees.");
  t.add_float("transient_column_elevation", 0.0f, "0", "Elevation of the transient column.", "In m.");
  t.add_float("transient_column_sample_spacing", 0.5f, "0.5", "Depth between the samples of the transient column.",
              "In m; the first sample is at the surface.");
  t.add_float("effective_erosion_rate", 0.01f, "0.01", "Steady erosion rate of the forward models.",
              "An effective rate in g/cm^2/yr; used where no erosion raster is named.");
  t.add_float("self_shield_eff_thickness", 0.0f, "0", "Self-shielding thickness of every cell where no raster is "
              "named.", "An effective depth in g/cm^2.");
  t.add_float("snow_shield_eff_thickness", 0.0f, "0", "Snow-shielding thickness of every cell where no raster is "
              "named.", "An effective depth in g/cm^2.");
  t.add_float("step_change_uplift_old", 0.0001f, "0.0001", "Uplift rate before the step change, in m/yr.",
              "In m/yr: the default 0.0001 is 0.1 mm/yr.");
  t.add_float("step_change_uplift_new", 0.001f, "0.001", "Uplift rate after the step change, in m/yr.",
              "In m/yr: the default 0.001 is 1 mm/yr.");
  t.add_float("step_change_old_relief", 1000.0f, "1000", "Relief (m) of the old steady landscape.",
              "Calibrates the erodibility K.");
  t.add_float("step_change_uplift_age", 100000.0f, "100000", "Years since the step change of uplift.", "In years.");
  t.add_float("step_change_Sc_old", 0.25f, "0.25", "Critical hillslope gradient in the old regime.",
              "Rise over run.");
  t.add_float("step_change_Sc_new", 0.4f, "0.4", "Critical hillslope gradient in the new regime.", "Rise over run.");
  t.add_float("A_0", 1.0f, "1", "Reference drainage area (m^2) of chi.",
              "Usually 1 so that the slope in chi space is the channel steepness.");
  t.add_float("m_over_n", 0.5f, "0.5", "Concavity m/n of chi.", "Usually between 0.35 and 0.6.");
  t.add_float("m", 0.5f, "0.5", "Declared for parameter files shared with the other programs.",
              "No block of this program reads it.");
  t.add_float("n", 1.0f, "1", "Slope exponent n of the stream-power model of the step change.", "Usually 1.");
  t.add_float("rock_density_kg_m3", 2650.0f, "2650", "Rock density of the unit conversions.",
              "In kg/m^3; quartz-rich rock is about 2650.");
}

void declare_int_keys(QelParameterTable& t)
{
  t.add_int("spawn_padding_pixels", 20, "Cells of padding around each spawned basin.",
            "Enough to keep the shielding of the basin's edge.");
  t.add_int("transient_column_n_samples", 2, "Number of sample depths in the transient column.",
            "0 gives a table with its header only.");
  t.add_int("thinning_factor_for_sampling", 100, "Keep every n-th channel node in _SAMPLED_CN.csv.",
            "1 keeps every channel node.");
  t.add_int("threshold_pixels_for_sampling", 5000, "Contributing cells at which a channel of the sampling network "
            "starts.", "A count of cells, not an area.");
  t.add_int("threshold_contributing_pixels", 1000, "Contributing cells at which a channel source starts.",
            "A count of cells, not an area.");
  t.add_int("search_radius_nodes", 8, "Search radius of the outlet snapping of the step-change block.",
            "The outlets snap down their flow paths to a channel of order 3 or more.");
  t.add_int("threshold_stream_order_for_snapping", 2, "Declared for parameter files shared with the other programs.",
            "No block of this program reads it.");
  t.add_int("step_change_contributing_pixels", 500, "Cells with more contributing cells than this are channels of "
            "the step-change basin.", "The others are hillslopes at the critical gradient.");
}

void declare_string_keys(QelParameterTable& t)
{
  t.add_string("CHeads_file", "NULL", "Declared for parameter files shared with the other programs.",
               "No block of this program reads it.");
  t.add_string("cosmo_parameter_prefix", "NULL", "File prefix of the cosmogenic run in the read path.",
               "Its files are prefix.CRNParam, prefix_CRNData.csv, prefix_CRNRasters.csv and prefix_CRNSoilInfo.csv.");
  t.add_string("snowpack_method", "Bilinear", "Elevation curve of the snow shielding.",
               "Bilinear or Richards, spelt exactly so.");
  t.add_string("column_mode", "void", "Mode of the column calculator.",
               "step_change, step_change_depth_integrated, full_transient or steady_state.");
  t.add_string("transient_history_file", "NULL", "Erosion history of the full_transient mode, in the read path.",
               "A csv with the header time,rate,removal; rates in m/yr; the last row has the time -9999.");
  t.add_string("transient_particle_data_file", "NULL", "Name of the column table written in the write path.",
               ".csv is added when the name lacks it.");
  t.add_string("CRN_adjustment_data_file", "CRN_adjustment_data_out.csv", "Name of the adjustment time series "
               "table.", "Written in the write path, without the write prefix.");
  t.add_string("self_shielding_raster_prefix", "NULL", "Raster of self-shielding effective depths (g/cm^2) in the "
               "read path.", "NULL uses self_shield_eff_thickness everywhere.");
  t.add_string("snow_shielding_raster_prefix", "NULL", "Raster of snow-shielding effective depths (g/cm^2) in the "
               "read path.", "NULL uses snow_shield_eff_thickness everywhere.");
  t.add_string("topographic_shielding_raster_prefix", "NULL", "Raster of topographic shielding factors (0 to 1) in "
               "the read path.", "NULL means no topographic shielding (1).");
  t.add_string("background_erosion_rate_raster_prefix", "NULL", "Raster of erosion rates in the read path.",
               "In g/cm^2/yr, but in m/yr for the step-change concentrations; NULL uses effective_erosion_rate.");
  t.add_string("quartz_content_raster_prefix", "NULL", "Declared for parameter files shared with the other "
               "programs.", "No block of this program reads it.");
  t.add_string("muon_scheme_for_prediction", "BraucherBorchers", "Muon production scheme of the forward models.",
               "Schaller, Braucher, BraucherBorchers, Granger or newCRONUS.");
  t.add_string("nuclide_for_prediction", "Be10", "Nuclide of the forward models.", "Be10, Al26 or C14.");
  t.add_string("production_raster_suffix", "_PROD", "Suffix after read path + read fname of the production raster "
               "that load_production_raster reads.", "_PROD reads what print_production_raster wrote.");
  t.add_string("concentration_column_name", "Be10_CONC", "Concentration column (atoms/g) of the point tables "
               "written and read.", "The erosion-rate calculator reads this column of its points.");
  t.add_string("cosmo_accumulated_concentration_points_fname", "NULL", "Name of the outlet table of accumulated "
               "concentrations in the write path.", "NULL writes _ACCCONC_pts.csv under the output prefix.");
  t.add_string("cosmo_concentration_raster_prefix", "NULL", "Concentration raster: written by the concentration "
               "block in the write path, read by the accumulation in the read path.",
               "NULL writes _CONC; the accumulation needs a name.");
  t.add_string("cosmo_accumulated_concentration_raster_prefix", "NULL", "Name of the accumulated-concentration "
               "raster in the write path.", "NULL writes _ACCCONC under the output prefix.");
  t.add_string("points_filename", "CRN_points.csv", "Point table of measured concentrations in the read path.",
               "With latitude, longitude and the column concentration_column_name.");
  t.add_string("burn_raster_prefix", "NULL", "Raster burned into the point table, in the read path.",
               "NULL burns nothing.");
  t.add_string("burn_data_csv_column_header", "burned_data", "Column that receives the burned values.",
               "An existing column of this name is replaced.");
  t.add_string("csv_to_burn_name", "NULL", "Point table to burn into, in the read path, with its .csv.",
               "Needs latitude and longitude columns.");
  t.add_string("basin_outlet_csv", "NULL", "Outlet of the step-change basin, in the read path.",
               "A csv with latitude and longitude columns; used with get_basins_from_outlets.");
  t.add_string("time_since_change_raster_prefix", "NULL", "Raster of years since the step change, in the read path.",
               "The step-change block writes it under this name; NULL uses 0 everywhere.");
}

// The help texts of the conditioning keys that this program words its own way.
QelConditioningKeysHelp conditioning_key_help()
{
  QelConditioningKeysHelp help;
  help.MinimumElevation = {"0", "With remove_seas, elevations at or below this become nodata.", "Usually 0."};
  help.MaximumElevation = {"30000",
                           "With remove_seas, elevations at or above this become nodata.",
                           "Pick a big number."};
  help.MinSlopeForFill = {"0.0001",
                          "Minimum slope between cells of the filled DEM.",
                          "Best not to change the default."};
  help.RasterIsFilled = {"Take the DEM as already filled where a block routes flow.",
                         "Only the accumulation block reads it; the step-change block always fills."};
  help.RemoveSeas = {"Replaces elevations at or below minimum_elevation and at or above maximum_elevation with "
                     "nodata when the DEM is loaded.",
                     "Gets rid of seas and of funny large numbers where the nodata was not translated."};
  help.PrintFillRaster = {"Declared for parameter files shared with the other programs.",
                          "This program writes no fill raster."};
  help.WriteHillshade = {"Writes _hs: the hillshade of the DEM after sea removal.",
                         "Sun 45 degrees high in the north-west; the DEM is not filled first."};
  return help;
}
}  // namespace

QelProgramIdentity cosmo_tool_identity()
{
  return qel_program_identity(kProgramName, {
      qel_rule(),
      "|| Welcome to the QelmoTerrain cosmogenic tool!        ||",
      "|| This program has a number of options for calculating||",
      "|| cosmogenic nuclide concentrations.                  ||",
      qel_rule(),
      "|| Citation for this code is:                          ||",
      std::string("|| ") + QelSuiteCitation,
      "|| If you use these routines please cite:              ||",
      qel_framed_line(kMethodPaper),
  });
}

QelParameterTable cosmo_tool_parameters()
{
  QelParameterTable table;
  qel_add_conditioning_keys(table, conditioning_key_help());
  declare_bool_keys(table);
  declare_float_keys(table);
  declare_int_keys(table);
  declare_string_keys(table);
  // Values that would divide by zero or step through a list by nothing.
  for (const char* key : {"A_0", "rock_density_kg_m3", "n", "step_change_uplift_old", "step_change_old_relief",
                          "total_shielding_test"})
    table.require_greater_than(key, 0);
  for (const char* key : {"threshold_contributing_pixels", "threshold_pixels_for_sampling",
                          "thinning_factor_for_sampling"})
    table.require_at_least(key, 1);
  table.require_meaningful_concavity("m_over_n");
  // A padding wider than the DEM reaches its edges (the spawner holds it to
  // the grid), so only its sign is checked.
  table.require_at_least("spawn_padding_pixels", 0);
  return table;
}
