// The parameter table of qelmo-basic-metrics: what the program says about itself
// and every key it reads, with its default, help texts and allowed range.
#include "parameters.hpp"

#include "keys.hpp"

#include <string>

namespace
{
namespace keys = basic_metrics_keys;

// Builds the two objects that main passes to the start-up object before any setting is read: the
// program's identity and its table of keys. The table draws on two sources. Keys of this program
// come with their own help texts and are mostly added as declared, while keys shared through
// qel_keys are given wording for this program, and at times another default or limit. A new key
// therefore needs a declaration and an add at the place where it should appear in the help.
const char* const kProgramName = "qelmo-basic-metrics";

}  // namespace

// The banner is a list of finished lines. The fixed ones are padded by hand to 57 characters, and
// the longest of them has no space left before its closing bars, so a change of wording must keep
// that width. The two citations are constants defined elsewhere and go through qel_framed_line,
// which frames them here instead of by hand.
QelProgramIdentity basic_metrics_identity()
{
  return qel_program_identity(kProgramName, {
      qel_rule(),
      "|| Welcome to the QelmoTerrain basic metrics tool!     ||",
      "|| This program has a number of options for calculating||",
      "|| simple landscape metrics.                           ||",
      qel_rule(),
      "|| If you use these routines please cite:              ||",
      qel_framed_line(QelSuiteCitation),
      "|| If you use the roughness routine please cite:       ||",
      qel_framed_line(kRoughnessPaper),
  });
}

// The program's keys in their fixed order: the order of the help files.
QelParameterTable basic_metrics_parameters()
{
  QelParameterTable table;
  // The limit is inclusive: with a minimum of 0, a cell at exactly 0 is removed along with those
  // below it. Neither elevation limit acts unless remove_seas is true.
  table.add(qel_keys::minimum_elevation.described(
      "Elevations at or below this become nodata if remove_seas is true.",
      "Usually 0."));
  table.add(qel_keys::maximum_elevation.described(
      "Elevations at or above this become nodata if remove_seas is true.",
      "Pick a big number."));
  // A slope above zero gives a filled pit a downhill direction, so that flow can cross it instead
  // of ending on a flat.
  table.add(qel_keys::min_slope_for_fill.described(
      "Minimum slope between cells when a DEM is filled.",
      "Best not to change the default."));
  // This is a statement by the user about the input. A pit left in a DEM declared as filled would
  // still trap flow.
  table.add(qel_keys::raster_is_filled.described(
      "Take the loaded DEM as already filled.",
      "Saves time when you have printed the fill raster before and read it as the DEM."));
  table.add(qel_keys::remove_seas.described(
      "Replaces elevations at or below minimum_elevation and at or above maximum_elevation with nodata when the "
      "DEM is loaded.",
      "Gets rid of seas and of funny large numbers where the nodata was not translated."));
  table.add(qel_keys::print_fill_raster.described(
      "Writes _Fill: the filled DEM.",
      "Filename includes _Fill; it is written before any edge treatment."));
  table.add(qel_keys::write_hillshade.described(
      "Write the hillshade of the DEM.",
      "You need this for a lot of our plotting routines. Filename includes _hs"));
  // Breaching lowers the barrier where filling raises the ground behind it, so the order matters:
  // once a hollow is filled, there is nothing left to breach.
  table.add(qel_keys::carve_before_fill.described(
      "Breach the DEM before filling it.",
      "Carving cuts through dams (roads, bridges) so channels are not flooded flat."));
  // The stop comes after the one-shot DEM tools in main. A run with replace_pixels on, or with
  // elevation_change other than 0, therefore writes its DEM and ends even when this key is true.
  table.add(qel_keys::only_check_parameters.described(
      "Load the DEM, echo the parameters and stop.",
      "Use this to check a parameter file before a long run."));
  // Keys from keys:: already carry their help texts, so they are added without described.
  table.add(keys::replace_pixels);
  table.add(keys::remove_nodes_influenced_by_edge);
  table.add(keys::remove_outer_nodes_for_edge_influence);
  table.add(qel_keys::use_spiral_trimmer_for_edge_influence.described(
      "Trim the nodata margins of the filled DEM before its edges are replaced with nodata.",
      "Only with both edge keys; the flow grid is then smaller than the DEM."));
  table.add(keys::isolate_pixels_draining_to_fixed_channel);
  table.add(keys::print_trimmed_raster);
  table.add(keys::calculate_swath_profile);
  table.add(keys::calculate_swath_along_line);
  table.add(keys::calculate_swath_along_channel);
  table.add(keys::print_swath_rasters);
  table.add(keys::make_categorised_swath);
  table.add(keys::punch_nodata);
  table.add(keys::print_nearest_to_nodata_rasters);
  table.add(keys::belowthresholdisnodata);
  table.add(keys::create_valley_trough);
  table.add(keys::get_valley_centreline);
  table.add(keys::channel_and_valley_width_extraction);
  table.add(keys::test_bearing_template);
  table.add(keys::print_channel_bearings);
  table.add(keys::print_relief_raster);
  table.add(qel_keys::print_raster_without_seas.described(
      "Write the DEM after the seas are removed.",
      "See overwrite_raster_without_seas for its name."));
  table.add(qel_keys::overwrite_raster_without_seas);
  table.add(keys::print_distance_from_outlet);
  table.add(qel_keys::convert_csv_to_geojson.described(
      "Write each point table again as GeoJSON.",
      "GeoJSON files are large but open directly in GIS software."));
  table.add(keys::print_smoothed_elevation);
  // Rise over run means that 1 stands for 45 degrees, the same unit as REI_critical_slope.
  table.add(qel_keys::print_slope.described(
      "Writes _SLOPE: the gradient (rise over run) of the fitted surface.",
      "Fitted over surface_fitting_radius; also gives the slope columns of the basin statistics."));
  table.add(qel_keys::print_aspect.described(
      "Writes _ASPECT: the downslope direction in degrees clockwise from north.",
      "Fitted over surface_fitting_radius."));
  table.add(qel_keys::print_curvature.described(
      "Writes _CURV: the curvature of the fitted surface.",
      "Fitted over surface_fitting_radius; also gives the curvature columns of the basin statistics."));
  table.add(qel_keys::print_planform_curvature.described(
      "Writes _PLFMCURV: the planform curvature.",
      "Fitted over surface_fitting_radius."));
  table.add(keys::print_profile_curvature);
  table.add(keys::print_tangential_curvature);
  table.add(keys::print_point_classification);
  table.add(keys::print_directional_gradients);
  table.add(keys::calculate_basin_statistics);
  table.add(keys::print_basin_perimeters);
  table.add(keys::calculate_window_size);
  table.add(keys::print_REI_raster);
  table.add(keys::print_roughness_rasters);
  // The five drainage-area switches are independent, so one run can write several schemes for
  // comparison. They differ in how a cell shares out its area: D8 passes all of it to one
  // neighbour, while the multiple-direction schemes can divide it among several.
  table.add(qel_keys::print_dinf_drainage_area_raster.described(
      "Writes _dinf_area: D-infinity drainage area in m^2.",
      "Routes over the filled DEM."));
  // Because a cell counts itself, the smallest value is the area of one cell, 900 m^2 on a 30 m
  // grid, and not 0.
  table.add(qel_keys::print_d8_drainage_area_raster.described(
      "Writes _d8_area: D8 drainage area in m^2.",
      "Each cell counts itself."));
  table.add(qel_keys::print_QuinnMD_drainage_area_raster.described(
      "Writes _QMD_area: drainage area after Quinn in m^2.",
      "Multiple flow directions."));
  table.add(qel_keys::print_FreemanMD_drainage_area_raster.described(
      "Writes _FMD_area: drainage area after Freeman in m^2.",
      "Multiple flow directions."));
  table.add(qel_keys::print_MD_drainage_area_raster.described(
      "Writes _MD_area: fully divergent drainage area in m^2.",
      "Multiple flow directions."));
  table.add(keys::extract_single_channel);
  table.add(keys::use_dinf_for_single_channel);
  table.add(keys::impose_single_channel);
  table.add(keys::buffer_single_channel);
  table.add(keys::use_XY_for_buffer);
  table.add(keys::force_single_channel_slope);
  table.add(keys::fixed_channel_dig_and_slope);
  table.add(keys::centre_and_interpolate_channel_coordinates);
  table.add(keys::use_xy_for_node_index);
  table.add(keys::prepare_single_channel_from_xy);
  table.add(qel_keys::print_stream_order_raster.described(
      "Writes _SO: the Strahler order of every channel cell.",
      "Channels start at threshold_contributing_pixels or at the channel heads file."));
  table.add(keys::print_flow_direction_raster);
  table.add(qel_keys::print_channels_to_csv.described(
      "Writes _CN.csv: every channel node.",
      "See use_extended_channel_data and print_channel_data_plus_surface_metrics."));
  table.add(qel_keys::print_sources_to_csv.described(
      "Writes _ATsources.csv: the channel heads.",
      "Also writes _ATsources_rowcol_nodeindices_for_Arc.csv."));
  table.add(qel_keys::use_extended_channel_data.described(
      "Adds elevation and donor junctions to the channel table.",
      "Also adds junction columns to the chi data map."));
  table.add(keys::print_channel_data_plus_surface_metrics);
  table.add(qel_keys::print_junction_index_raster.described(
      "Writes _JI: the junction number of every channel cell.",
      "Channels start at threshold_contributing_pixels or at the channel heads file."));
  table.add(qel_keys::print_junctions_to_csv.described(
      "Writes _JN.csv: every junction.",
      "With its stream order and receiver junction."));
  table.add(keys::print_channel_tips_raster);
  table.add(keys::find_basins);
  table.add(keys::fill_interior_nodata);
  table.add(qel_keys::only_take_largest_basin.described(
      "Keep only the basin with the most contributing pixels.",
      "Applies after any selection."));
  // The search downstream can move an outlet: a point on a hillside or a small tributary ends at
  // the first channel of order 3 or more on its flow path, so the basin selected can be larger
  // than the one above the point.
  table.add(qel_keys::get_basins_from_outlets.described(
      "Select basins from the outlets of basin_outlet_csv.",
      "Set automatically when basin_outlet_csv is given. Each outlet follows its flow path down to the first "
      "channel of order 3 or more; search_radius_nodes is not read."));
  table.add(keys::prune_edge_draining_basins);
  table.add(qel_keys::extend_channel_to_node_before_receiver_junction.described(
      "Chi map channels extend to the node before the receiver junction.",
      "Keeps the basin numbering consistent."));
  table.add(qel_keys::print_basin_raster.described(
      "Writes _AllBasins and _AllBasinsInfo.csv.",
      "One value per basin."));
  table.add(keys::clip_raster_to_basins);
  table.add(keys::divide_finder);
  table.add(keys::horizontal_strips);
  table.add(qel_keys::extract_ridges.described(
      "Writes _Ridges.csv: the ridge nodes of every sub-basin.",
      ""));
  table.add(keys::tag_nodes);
  table.add(keys::tag_downslope_nodes);
  table.add(keys::tag_nodes_from_categorised_channel);
  table.add(qel_keys::print_chi_data_maps.described(
      "Writes _chi_data_map.csv.",
      "Also switches find_basins on."));
  // Main runs the filter on the DEM in memory before the flow block, so it needs no flow routing.
  table.add(qel_keys::print_wiener_filtered_raster.described(
      "Writes _Wfilt: the Wiener-filtered DEM.",
      "Memory intensive."));
  // Main gives this step no DEM: both the raster and the points come from files named by the keys
  // at the end of the table.
  table.add(qel_keys::burn_raster_to_csv.described(
      "Burn burn_raster_prefix into the points of csv_to_burn_name.",
      "Writes _burned.csv."));
  table.add(keys::print_junction_angles_to_csv);
  table.add(keys::print_junction_angles_to_csv_in_basins);
  table.add(keys::print_segment_bearings_and_gradients_to_csv);
  table.add(keys::print_segment_bearings_and_gradients_to_csv_in_basins);
  table.add(keys::calculate_hypsometric_integral);
  table.add(keys::create_a_steady_landscape);
  table.add(keys::elevation_change);
  table.add(keys::swath_point_spacing);
  table.add(keys::swath_bin_spacing);
  table.add(keys::swath_width);
  table.add(keys::punch_threshold);
  table.add(keys::minimum_bank_elevation_window_radius);
  table.add(keys::river_depth);
  // The const key is not altered by read_by; the table receives what the call returns. The list
  // names both switches because either one makes main build the trough, so the two places must
  // agree.
  table.add(keys::trough_scaling_factor.read_by({keys::create_valley_trough, keys::get_valley_centreline}));
  table.add(keys::test_bearing);
  table.add(keys::relief_window.read_by({keys::print_relief_raster}));
  // The number and its text are replaced together so that the help shows the value in use. On a 30
  // m grid the cell diagonal is about 42.4 m, so the default of 30 is raised to that.
  table.add(qel_keys::surface_fitting_radius.with_default(30.0f, "30").described(
      "Radius in metres of the polynomial surface fit.",
      "Raised to the cell diagonal when smaller. At the smallest window the fit uses the 3x3 neighbourhood."));
  table.add(keys::REI_critical_slope);
  table.add(keys::REI_window_radius);
  table.add(keys::roughness_radius.read_by({keys::print_roughness_rasters}));
  table.add(keys::single_channel_drop);
  table.add(keys::single_channel_dig);
  table.add(keys::downslope_tagging_distance);
  table.add(keys::upslope_tagging_distance);
  // Chi sums (A_0 / A)^(m/n) along the channel, so this value scales chi. With A_0 at 1, the
  // gradient of elevation against chi equals the channel steepness.
  table.add(qel_keys::A_0.described(
      "Reference drainage area of the chi transform.",
      "In m^2."));
  // This is a key apart from steady_state_m and steady_state_n, whose ratio shapes the synthetic
  // landscape.
  table.add(qel_keys::m_over_n.described(
      "Concavity of the chi transform.",
      ""));
  // Measuring over a fixed drop makes the length adapt to the channel: at a gradient of 0.01 the
  // default of 10 m covers 1000 m of channel, at 0.1 only 100 m. This evens out the steps in a
  // coarse DEM.
  table.add(qel_keys::SA_vertical_interval.with_default(10.0f, "10").described(
      "Vertical drop in metres over which channel gradients are measured.",
      ""));
  // The three HI keys are added without read_by. Main looks at calculate_hypsometric_integral
  // itself before it compares the limits and counts the bins against the grid.
  table.add(keys::HI_bin_width);
  table.add(keys::HI_lower_limit);
  table.add(keys::HI_upper_limit);
  table.add(keys::steady_state_resolution);
  table.add(keys::random_seed);
  table.add(keys::steady_state_n);
  table.add(keys::steady_state_m);
  table.add(keys::steady_state_threshold_hillslope_area);
  table.add(keys::steady_state_threshold_hillslope_gradient);
  table.add(keys::steady_state_U);
  table.add(keys::steady_state_target_fluvial_relief);
  // A margin is of use only to the trimmed raster, so that one switch is named as its reader.
  table.add(keys::trimming_buffer_pixels.read_by({keys::print_trimmed_raster}));
  table.add(keys::centreline_loops);
  table.add(keys::test_scale);
  table.add(keys::channel_bearing_node_spacing.read_by({keys::channel_and_valley_width_extraction}));
  table.add(keys::relief_window_kernel_type);
  // The same count means another area at another resolution: 1000 cells are 0.9 km^2 at 30 m but
  // 0.1 km^2 at 10 m. Change it with the cell size to keep the channel heads in place.
  table.add(qel_keys::threshold_contributing_pixels.described(
      "Contributing cells a node needs to start a channel.",
      "A count of cells, not an area."));
  table.add(keys::channel_tips_pixel_distance.read_by({keys::print_channel_tips_raster}));
  // On a 30 m grid the default window runs from 45 to 900 km^2. On the default synthetic grid of
  // 200 by 400 cells, a basin needs 50000 of 80000 cells, or 62.5 percent, to reach the lower
  // limit.
  table.add(qel_keys::minimum_basin_size_pixels.with_default(50000).described(
      "Lower limit of the contributing-pixel window of basins.",
      ""));
  // The lower bound of 0 is chained on here, so it is part of this program's entry for the shared
  // key.
  table.add(qel_keys::maximum_basin_size_pixels.with_default(1000000).described(
      "Upper limit of the contributing-pixel window of basins.",
      "").at_least(0));
  table.add(keys::window_for_filling_interior_nodata.read_by({keys::fill_interior_nodata}));
  table.add(qel_keys::search_radius_nodes.described(
      "Window in cells searched when a point is snapped to a channel.",
      "Read by the channel baseline of calculate_swath_along_channel for its second point; the outlets of "
      "get_basins_from_outlets do not read it."));
  table.add(qel_keys::threshold_stream_order_for_snapping.described(
      "Lowest stream order a swath channel end snaps to.",
      ""));
  table.add(keys::n_row_or_col_for_strips.read_by({keys::divide_finder}));
  table.add(keys::steady_state_nrows);
  table.add(keys::steady_state_ncols);
  table.add(keys::steady_state_n_cycles);
  table.add(keys::steady_state_ds_feature_order);
  table.add(keys::snap_print_rate);
  // The file replaces the contributing-pixel threshold as the origin of channels, so a sources
  // table from one run can fix the heads of a later one.
  table.add(qel_keys::CHeads_file.described(
      "The name of a channel heads file.",
      "A csv of latitude and longitude, as written by the sources table."));
  table.add(keys::pixels_to_replace_file);
  table.add(keys::swath_points_csv);
  table.add(keys::swath_category_raster_prefix);
  table.add(keys::punch_raster_prefix);
  table.add(keys::Punched_raster_prefix);
  table.add(keys::channel_or_valley_raster_prefix);
  table.add(keys::channel_or_valley_skeleton_prefix);
  table.add(keys::valley_points_csv);
  table.add(keys::channel_source_fname);
  table.add(keys::fixed_channel_csv_name);
  table.add(keys::single_channel_fd_string);
  table.add(keys::single_channel_elev_string);
  table.add(keys::test_single_channel_name);
  table.add(keys::X_column_name);
  table.add(keys::Y_column_name);
  table.add(qel_keys::BaselevelJunctions_file.described(
      "A list of base-level junction numbers.",
      "A name without a path is looked for in the read path."));
  // The comparison is with the text NULL, so naming a file is enough to select basins by outlet.
  table.add(qel_keys::basin_outlet_csv.described(
      "Table of basin outlets (latitude, longitude), in the read path.",
      "Any value but NULL switches get_basins_from_outlets on."));
  table.add(keys::tagged_raster_input_name);
  table.add(keys::category_boundaries);
  table.add(keys::column_to_categorise);
  table.add(keys::random_seed_for_categorisation_test);
  // This follows the add because it works on the entry already in the table. It sets the type and
  // default shown in the help, int and 10, by hand.
  table.set_help_texts(keys::random_seed_for_categorisation_test, "int", "10");
  // As with the other raster keys, the text NULL stands for no raster.
  table.add(qel_keys::burn_raster_prefix.described(
      "Raster to burn, in the read path.",
      "NULL means none."));
  table.add(qel_keys::burn_data_csv_column_header.described(
      "Column that receives the burned values.",
      ""));
  table.add(qel_keys::csv_to_burn_name);
  return table;
}
