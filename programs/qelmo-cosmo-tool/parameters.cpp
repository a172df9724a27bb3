// The parameter table of qelmo-cosmo-tool: what the program says about itself
// and every key it reads, with its default, help texts and allowed range.
#include "parameters.hpp"

#include "keys.hpp"

#include <string>

namespace
{
namespace keys = cosmo_tool_keys;

// Supplies two values: the identity, with its name and banner lines, and the ordered list of
// parameter keys. Neither function reads a setting or keeps state, so each call builds its result
// afresh and returns it by value. The table takes two kinds of entry: keys of qel_keys, given help
// texts here that fit this program, and keys of cosmo_tool_keys, added just as they were declared.
// The steps later fetch values by the same key objects, so an entry here and the code that reads
// it are tied by the key, not by its position.
const char* const kProgramName = "qelmo-cosmo-tool";

}  // namespace

QelProgramIdentity cosmo_tool_identity()
{
  // The lines appear in the order of this list. The citation line starts from a std::string so
  // that + joins text; two plain character pointers could not be added. The paper comes from
  // kMethodPaper, which cosmogenic_run_named also prints, so both places cite the same address.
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

// The program's keys in their fixed order: the order of the help files.
QelParameterTable cosmo_tool_parameters()
{
  QelParameterTable table;
  // The one entry here that replaces a key's default. The number and its text go in as a pair and
  // have to agree, here 0.0f and "0". The bound is inclusive by the help text: a cell at exactly 0
  // becomes nodata and one at 0.5 stays.
  table.add(qel_keys::minimum_elevation.with_default(0.0f, "0").described(
      "With remove_seas, elevations at or below this become nodata.",
      "Usually 0."));
  table.add(qel_keys::maximum_elevation.described(
      "With remove_seas, elevations at or above this become nodata.",
      "Pick a big number."));
  table.add(qel_keys::min_slope_for_fill.described(
      "Minimum slope between cells of the filled DEM.",
      "Best not to change the default."));
  table.add(qel_keys::raster_is_filled.described(
      "Take the DEM as already filled where a block routes flow.",
      "Only the accumulation block reads it; the step-change block always fills."));
  table.add(qel_keys::remove_seas.described(
      "Replaces elevations at or below minimum_elevation and at or above maximum_elevation with nodata when the "
      "DEM is loaded.",
      "Gets rid of seas and of funny large numbers where the nodata was not translated."));
  table.add(qel_keys::print_fill_raster.described(
      "Declared for parameter files shared with the other programs.",
      "This program writes no fill raster."));
  // The sun position in this help text repeats the literals in dem_hillshade, 45.0f and 315.0f,
  // where 315 degrees clockwise from north is north-west. No key sets them, so the text and the
  // call have to change together.
  table.add(qel_keys::write_hillshade.described(
      "Writes _hs: the hillshade of the DEM after sea removal.",
      "Sun 45 degrees high in the north-west; the DEM is not filled first."));
  table.add(qel_keys::only_check_parameters.described(
      "Load and clean the DEM, then stop.",
      "Use this to check that the parameter file and the DEM can be read before a long run."));
  // The other rasters add a suffix to the prefix, such as _hs or _PROD, which keeps their names
  // apart from the DEM. This one has none, hence the warning in the help text.
  table.add(qel_keys::print_raster_without_seas.described(
      "With remove_seas, writes the cleaned DEM under the output prefix with no suffix.",
      "DANGER: when the output prefix names the input DEM, the DEM is replaced."));
  table.add(qel_keys::convert_csv_to_geojson.described(
      "Writes each point table of the burning and erosion-rate blocks again as GeoJSON.",
      "GeoJSON files are much bigger than the csv files."));
  table.add(qel_keys::print_channels_to_csv.described(
      "With calculate_erosion_rates_new, writes _CN.csv: the channel network the samples snap to.",
      "Its sources start at threshold_contributing_pixels cells."));
  // The entries taken from cosmo_tool_keys need no described call, because their declarations
  // belong to this program alone.
  table.add(keys::check_cosmo_basins);
  table.add(keys::spawn_cosmo_basins);
  table.add(keys::make_shielding_rasters);
  table.add(keys::calculate_shielding);
  table.add(keys::calculate_snow_shielding);
  table.add(keys::calculate_erosion_rates);
  table.add(keys::calculate_soil_erosion_rates);
  table.add(keys::calculate_nested_erosion_rates);
  // erosion_rates looks at this key only after it has found calculate_using_muons_and_errors on;
  // with that switch off the basic calculation runs whatever is set here.
  table.add(keys::use_spawned_basins);
  table.add(keys::calculate_using_muons_and_errors);
  // This raster and the pressure raster are computed from the DEM, so they need no
  // cosmo_parameter_prefix and are left out of kBasinSwitches.
  table.add(keys::print_production_raster);
  table.add(keys::print_pressure_raster);
  table.add(keys::print_scaling_and_shielding_rasters);
  table.add(keys::transient_column_calculator);
  table.add(keys::CRN_adjustment_timeseries);
  table.add(keys::calculate_CRN_concentration_raster);
  table.add(keys::load_production_raster);
  table.add(keys::calculate_erosion_rates_new);
  table.add(keys::calculate_accumulated_CRN_concentration);
  table.add(keys::calculate_accumulated_CRN_concentration_from_points);
  table.add(keys::print_outlet_accumulated_concentration);
  table.add(keys::sample_accumulated_conc_in_channels);
  table.add(keys::calculate_average_erosion_from_erosion_raster);
  table.add(keys::erate_use_accumulated_points);
  table.add(keys::read_points_csv);
  table.add(qel_keys::burn_raster_to_csv.described(
      "Burns the values of the raster burn_raster_prefix into the point table csv_to_burn_name.",
      "Writes _burned.csv."));
  table.add(keys::make_step_change_rasters);
  table.add(qel_keys::carve_before_fill.described(
      "The step-change block breaches the DEM before filling it.",
      "Carving cuts through dams so channels are not flooded flat."));
  table.add(qel_keys::get_basins_from_outlets.described(
      "The step-change block takes its basin from basin_outlet_csv.",
      "Otherwise it takes the largest complete catchment of the DEM."));
  table.add(keys::calculate_step_change_CRN_concentration_raster);
  table.add(keys::convert_units_when_input_erosion_in_m_yr);
  // The seven snow keys serve two curves. Bilinear reads the two slopes, the peak elevation and
  // the peak snowpack; Richards reads the peak snowpack, snow_MaximumSlope, snow_v and
  // snow_lambda. A change to snow_PeakSnowpack therefore affects both.
  table.add(keys::snow_SlopeAscend);
  table.add(keys::snow_SlopeDescend);
  table.add(keys::snow_PeakElevation);
  table.add(keys::snow_PeakSnowpack);
  table.add(keys::snow_v);
  table.add(keys::snow_lambda);
  table.add(keys::snow_MaximumSlope);
  // The rate after the step; effective_erosion_rate further down is the rate before it. Both test
  // benches read the pair, while the steady_state column uses the old rate alone.
  table.add(keys::effective_erosion_rate_new);
  table.add(keys::time_since_step);
  table.add(keys::total_shielding_test);
  // The top and bottom depths bound the step_change_depth_integrated mode. The single depth
  // transient_effective_depth_test places the test particle instead, and the adjustment table uses
  // only that one.
  table.add(keys::transient_effective_depth_test_top);
  table.add(keys::transient_effective_depth_test_bottom);
  table.add(keys::transient_effective_depth_test);
  // The adjustment table divides this time into 500 equal steps, so an end time of 5000 gives a
  // row every 10 years.
  table.add(keys::transient_CRN_response_end_time);
  table.add(keys::transient_column_latitude);
  table.add(keys::transient_column_longitude);
  table.add(keys::transient_column_elevation);
  table.add(keys::transient_column_sample_spacing);
  table.add(keys::effective_erosion_rate);
  table.add(keys::self_shield_eff_thickness);
  table.add(keys::snow_shield_eff_thickness);
  table.add(keys::step_change_uplift_old);
  table.add(keys::step_change_uplift_new);
  table.add(keys::step_change_old_relief);
  table.add(keys::step_change_uplift_age);
  table.add(keys::step_change_Sc_old);
  table.add(keys::step_change_Sc_new);
  table.add(qel_keys::A_0.described(
      "Reference drainage area (m^2) of chi.",
      "Usually 1 so that the slope in chi space is the channel steepness."));
  table.add(qel_keys::m_over_n.described(
      "Concavity m/n of chi.",
      "Usually between 0.35 and 0.6."));
  table.add(keys::m);
  table.add(keys::n);
  table.add(keys::rock_density_kg_m3);
  table.add(keys::spawn_padding_pixels);
  // Together with transient_column_sample_spacing this sets the sample depths of the
  // full_transient column: 3 samples at a spacing of 10 lie at 0, 10 and 20.
  table.add(keys::transient_column_n_samples);
  table.add(keys::thinning_factor_for_sampling);
  table.add(keys::threshold_pixels_for_sampling);
  // Being a count, the same value means a different area at each resolution: 1000 cells cover
  // 900000 m^2 on a 30 m grid but 100000 m^2 on a 10 m grid.
  table.add(qel_keys::threshold_contributing_pixels.described(
      "Contributing cells at which a channel source starts.",
      "A count of cells, not an area."));
  table.add(qel_keys::search_radius_nodes.described(
      "Not read by the outlet snapping of the step-change block.",
      "The outlets follow their flow paths down to the first channel of order 3 or more, however far."));
  table.add(qel_keys::threshold_stream_order_for_snapping.described(
      "Declared for parameter files shared with the other programs.",
      "No block of this program reads it."));
  table.add(keys::step_change_contributing_pixels);
  table.add(qel_keys::CHeads_file.described(
      "Declared for parameter files shared with the other programs.",
      "No block of this program reads it."));
  // While this is unset, cosmogenic_run_named answers false and the basin analyses are skipped
  // with a warning, even if their switches are on.
  table.add(keys::cosmo_parameter_prefix);
  table.add(keys::snowpack_method);
  table.add(keys::column_mode);
  table.add(keys::transient_history_file);
  table.add(keys::transient_particle_data_file);
  table.add(keys::CRN_adjustment_data_file);
  table.add(keys::self_shielding_raster_prefix);
  table.add(keys::snow_shielding_raster_prefix);
  table.add(keys::topographic_shielding_raster_prefix);
  table.add(keys::background_erosion_rate_raster_prefix);
  table.add(keys::quartz_content_raster_prefix);
  table.add(keys::muon_scheme_for_prediction);
  table.add(keys::nuclide_for_prediction);
  table.add(keys::production_raster_suffix);
  table.add(keys::concentration_column_name);
  table.add(keys::cosmo_accumulated_concentration_points_fname);
  table.add(keys::cosmo_concentration_raster_prefix);
  table.add(keys::cosmo_accumulated_concentration_raster_prefix);
  table.add(keys::points_filename);
  table.add(qel_keys::burn_raster_prefix.described(
      "Raster burned into the point table, in the read path.",
      "NULL burns nothing."));
  table.add(qel_keys::burn_data_csv_column_header.described(
      "Column that receives the burned values.",
      "An existing column of this name is replaced."));
  table.add(qel_keys::csv_to_burn_name.described(
      "Point table to burn into, in the read path, with its .csv.",
      "Needs latitude and longitude columns."));
  table.add(qel_keys::basin_outlet_csv.described(
      "Outlet of the step-change basin, in the read path.",
      "A csv with latitude and longitude columns; used with get_basins_from_outlets."));
  table.add(keys::time_since_change_raster_prefix);
  return table;
}
