// The parameter table of qelmo-basic-metrics: what the program says about itself
// and every key it reads, with its default, help texts and allowed range.
#include "parameters.hpp"

#include <string>

namespace
{
const char* const kProgramName = "qelmo-basic-metrics";

// ---------------------------------------------------------------------------
// The parameter table: every key once, bools first, then floats, ints and
// strings, each in its fixed order.
// ---------------------------------------------------------------------------

void declare_bool_keys(QelParameterTable& t)
{
  t.add_bool("carve_before_fill", false, "Breach the DEM before filling it.",
             "Carving cuts through dams (roads, bridges) so channels are not flooded flat.");
  t.add_bool("only_check_parameters", false, "Load the DEM, echo the parameters and stop.",
             "Use this to check a parameter file before a long run.");
  t.add_bool("replace_pixels", false, "Replace the pixels listed in pixels_to_replace_file, write the DEM "
             "as _pixels_replaced and stop.", "The table holds easting, northing and new value per line.");
  t.add_bool("remove_nodes_influenced_by_edge", false, "Writes _NoEdge: the filled DEM with nodata at every "
             "node downstream of the edge or of nodata.",
             "With remove_outer_nodes_for_edge_influence the edges of the filled DEM also become nodata "
             "before flow routing.");
  t.add_bool("remove_outer_nodes_for_edge_influence", false, "With remove_nodes_influenced_by_edge, replace "
             "the outer rows and columns of the filled DEM with nodata before routing.", "Alone it does nothing.");
  t.add_bool("use_spiral_trimmer_for_edge_influence", false, "Trim the nodata margins of the filled DEM "
             "before its edges are replaced with nodata.",
             "Only with both edge keys; the flow grid is then smaller than the DEM.");
  t.add_bool("isolate_pixels_draining_to_fixed_channel", false, "Writes _IsolateFixedChannel: the filled DEM "
             "on the nodes draining to the channel of fixed_channel_csv_name.",
             "Donors whose upslope area touches nodata are left out.");
  t.add_bool("print_trimmed_raster", false, "Writes _TRIM: the DEM cut to its data with a margin of "
             "trimming_buffer_pixels.", "Later analyses still use the untrimmed DEM.");
  t.add_bool("calculate_swath_profile", false, "Run a swath profile.",
             "Needs calculate_swath_along_line or calculate_swath_along_channel, which also switch it on.");
  t.add_bool("calculate_swath_along_line", false, "Swath along the polyline of the points in swath_points_csv.",
             "Points are placed every swath_point_spacing metres along the line.");
  t.add_bool("calculate_swath_along_channel", false, "Swath along a channel.",
             "Two points are the upstream and downstream ends; more points are a full channel with a "
             "flowdistance(m) column.");
  t.add_bool("print_swath_rasters", true, "Also write the swath rasters _swathdist, _swathval and _swathnode.",
             "They show the distance along and from the baseline of every swath cell.");
  t.add_bool("make_categorised_swath", false, "Split the swath by the categories of an integer raster.",
             "The raster is swath_category_raster_prefix in the read path.");
  t.add_bool("punch_nodata", false, "Writes _Punched: the DEM with nodata where the punching raster passes "
             "punch_threshold.", "The punching raster is punch_raster_prefix in the read path.");
  t.add_bool("print_nearest_to_nodata_rasters", false, "Distance to and value of the nearest data cell of every "
             "nodata cell, the lowest such value in a window, and an imposed-river DEM.",
             "Writes _DistToND, _ValueToND, _MinBankElev and _ImposedRiver.");
  t.add_bool("belowthresholdisnodata", true, "Punched cells are those at or below (true) or at or above (false) "
             "punch_threshold.", "Cells where the punching raster is nodata keep their elevation.");
  t.add_bool("create_valley_trough", false, "Build a trough in the punched area and write _RiverTrough.",
             "Uses the punched DEM of this run or Punched_raster_prefix.");
  t.add_bool("get_valley_centreline", false, "Build the trough and trace its centreline.",
             "Writes _valley_centreline_nodes.csv.");
  t.add_bool("channel_and_valley_width_extraction", false, "Bearings of the channel through the points of "
             "valley_points_csv.", "Writes _bearings.csv when print_channel_bearings is true.");
  t.add_bool("test_bearing_template", false, "Print test_bearing.", "A check of the bearing conventions.");
  t.add_bool("print_channel_bearings", true, "Write the bearings table of the bearings block.",
             "Bearings are in radians and degrees clockwise from north.");
  t.add_bool("print_relief_raster", false, "Writes _BASICRELIEF: the relief in a window of relief_window.",
             "The window shape is relief_window_kernel_type.");
  t.add_bool("print_raster_without_seas", false, "Write the DEM after the seas are removed.",
             "See overwrite_raster_without_seas for its name.");
  t.add_bool("overwrite_raster_without_seas", true, "The sea-free DEM is written under the output prefix "
             "itself (true) or with the suffix _RSEAS (false).",
             "It replaces the input only when write path and prefix equal read path and prefix; the write "
             "is atomic.");
  t.add_bool("print_distance_from_outlet", false, "Writes _FDIST: the flow distance to base level.",
             "Filename includes _FDIST.");
  t.add_bool("convert_csv_to_geojson", false, "Write each point table again as GeoJSON.",
             "GeoJSON files are large but open directly in GIS software.");
  t.add_bool("print_smoothed_elevation", false, "Writes _SMOOTH: the elevation of the fitted surface.",
             "Fitted over surface_fitting_radius.");
  t.add_bool("print_slope", false, "Writes _SLOPE: the gradient (rise over run) of the fitted surface.",
             "Fitted over surface_fitting_radius; also gives the slope columns of the basin statistics.");
  t.add_bool("print_aspect", false, "Writes _ASPECT: the downslope direction in degrees clockwise from north.",
             "Fitted over surface_fitting_radius.");
  t.add_bool("print_curvature", false, "Writes _CURV: the curvature of the fitted surface.",
             "Fitted over surface_fitting_radius; also gives the curvature columns of the basin statistics.");
  t.add_bool("print_planform_curvature", false, "Writes _PLFMCURV: the planform curvature.",
             "Fitted over surface_fitting_radius.");
  t.add_bool("print_profile_curvature", false, "Writes _PROFCURV: the profile curvature.",
             "Fitted over surface_fitting_radius.");
  t.add_bool("print_tangential_curvature", false, "Writes _TANCURV: the tangential curvature.",
             "Fitted over surface_fitting_radius.");
  t.add_bool("print_point_classification", false, "Writes _CLASS: 1 peak, 2 pit, 3 saddle, 0 other.",
             "Cells steeper than 0.1 are nodata.");
  t.add_bool("print_directional_gradients", false, "Writes _DDX and _DDY: the gradients toward east and north.",
             "Fitted over surface_fitting_radius.");
  t.add_bool("calculate_basin_statistics", false, "Writes _basin_details.csv: slope and curvature statistics "
             "per basin.", "Columns for slope need print_slope, for curvature print_curvature.");
  t.add_bool("print_basin_perimeters", false, "Three perimeter tables per basin.",
             "Files _basin_<i>_perimeter.csv, _CLEANperimeter.csv and _CLEAN_ORDEREDperimeter.csv.");
  t.add_bool("calculate_window_size", false, "Writes _WindowSize.csv: curvature statistics at 15 fitting radii.",
             "Very slow; use it to choose surface_fitting_radius.");
  t.add_bool("print_REI_raster", false, "Writes _REI: the rock exposure index.",
             "1 where the fitted plane is steeper than REI_critical_slope.");
  t.add_bool("print_roughness_rasters", false, "Writes the roughness rasters s1, s2 and s3.",
             "From the orientation of surface normals within roughness_radius.");
  t.add_bool("print_dinf_drainage_area_raster", false, "Writes _dinf_area: D-infinity drainage area in m^2.",
             "Routes over the filled DEM.");
  t.add_bool("print_d8_drainage_area_raster", false, "Writes _d8_area: D8 drainage area in m^2.",
             "Each cell counts itself.");
  t.add_bool("print_QuinnMD_drainage_area_raster", false, "Writes _QMD_area: drainage area after Quinn in m^2.",
             "Multiple flow directions.");
  t.add_bool("print_FreemanMD_drainage_area_raster", false, "Writes _FMD_area: drainage area after Freeman "
             "in m^2.", "Multiple flow directions.");
  t.add_bool("print_MD_drainage_area_raster", false, "Writes _MD_area: fully divergent drainage area in m^2.",
             "Multiple flow directions.");
  t.add_bool("extract_single_channel", false, "Trace a channel from the first point of channel_source_fname.",
             "Writes _single_channel_nodes.csv.");
  t.add_bool("use_dinf_for_single_channel", false, "Drainage area of the single channel from D-infinity.",
             "Otherwise D8.");
  t.add_bool("impose_single_channel", false, "Impose the channel of fixed_channel_csv_name on a copy of the DEM.",
             "Writes _imposed_channels.");
  t.add_bool("buffer_single_channel", true, "Impose the fixed channel with a buffer of sloping cells.",
             "The buffer slope is twice min_slope_for_fill.");
  t.add_bool("use_XY_for_buffer", false, "Locate the buffered channel by its X and Y columns.",
             "Otherwise by latitude and longitude.");
  t.add_bool("force_single_channel_slope", false, "Enforce a minimum downstream slope on the fixed channel.",
             "The minimum is min_slope_for_fill.");
  t.add_bool("fixed_channel_dig_and_slope", false, "Declared for older parameter files.", "It has no effect.");
  t.add_bool("centre_and_interpolate_channel_coordinates", false, "Move the fixed channel's points to cell "
             "centres and fill gaps between them.", "Writes centred_ and interpolated_ tables.");
  t.add_bool("use_xy_for_node_index", false, "Locate the fixed channel's points by X and Y.",
             "Otherwise by latitude and longitude.");
  t.add_bool("prepare_single_channel_from_xy", false, "Prepare a fixed-channel table from x and y data and stop.",
             "Writes centred_ and interpolated_ tables with burned flow distances.");
  t.add_bool("print_stream_order_raster", false, "Writes _SO: the Strahler order of every channel cell.",
             "Channels start at threshold_contributing_pixels or at the channel heads file.");
  t.add_bool("print_flow_direction_raster", false, "Writes _FlowDirection in the ArcMap convention.",
             "N 64, NE 128, E 1, SE 2, S 4, SW 8, W 16, NW 32, 0 for base level.");
  t.add_bool("print_channels_to_csv", false, "Writes _CN.csv: every channel node.",
             "See use_extended_channel_data and print_channel_data_plus_surface_metrics.");
  t.add_bool("print_sources_to_csv", false, "Writes _ATsources.csv: the channel heads.",
             "Also writes _ATsources_rowcol_nodeindices_for_Arc.csv.");
  t.add_bool("use_extended_channel_data", false, "Adds elevation and donor junctions to the channel table.",
             "Also adds junction columns to the chi data map.");
  t.add_bool("print_channel_data_plus_surface_metrics", false, "Writes _CN_surface_metrics.csv with slope, "
             "relief and curvature.", "This runs the surface fitting, which is slow. Without "
             "use_extended_channel_data this table is written in place of _CN.csv.");
  t.add_bool("print_junction_index_raster", false, "Writes _JI: the junction number of every channel cell.",
             "Channels start at threshold_contributing_pixels or at the channel heads file.");
  t.add_bool("print_junctions_to_csv", false, "Writes _JN.csv: every junction.",
             "With its stream order and receiver junction.");
  t.add_bool("print_channel_tips_raster", false, "Writes _chan_tips: the top channel_tips_pixel_distance "
             "nodes of every channel.", "1 on the tips, nodata elsewhere.");
  t.add_bool("find_basins", false, "Select basins.", "Also set by print_chi_data_maps and the outlet keys.");
  t.add_bool("fill_interior_nodata", false, "Fill nodata holes inside the DEM before flow routing.",
             "This changes the DEM held in memory for the flow block and everything after it.");
  t.add_bool("only_take_largest_basin", false, "Keep only the basin with the most contributing pixels.",
             "Applies after any selection.");
  t.add_bool("get_basins_from_outlets", false, "Select basins from the outlets of basin_outlet_csv.",
             "Set automatically when basin_outlet_csv is given.");
  t.add_bool("prune_edge_draining_basins", true, "Drop basins influenced by the DEM's edge or by nodata.",
             "Their drainage area and chi would be wrong.");
  t.add_bool("extend_channel_to_node_before_receiver_junction", true, "Chi map channels extend to the node "
             "before the receiver junction.", "Keeps the basin numbering consistent.");
  t.add_bool("print_basin_raster", false, "Writes _AllBasins and _AllBasinsInfo.csv.", "One value per basin.");
  t.add_bool("clip_raster_to_basins", false, "Writes _BASINCLIP: the filled DEM clipped to the basins.",
             "Trimmed to the basins' extent.");
  t.add_bool("divide_finder", false, "Tags the nodes draining to two strips along opposite edges.",
             "Writes _tagged and _tagged_basins.");
  t.add_bool("horizontal_strips", true, "Strips along the north and south edges (true) or west and east (false).",
             "Strip width is n_row_or_col_for_strips.");
  t.add_bool("extract_ridges", false, "Writes _Ridges.csv: the ridge nodes of every sub-basin.", "");
  t.add_bool("tag_nodes", false, "Spread the tags of tagged_raster_input_name upslope.",
             "Writes _upslope_tagged_pixels.");
  t.add_bool("tag_downslope_nodes", false, "Also spread the tags downslope.", "Writes _downslope_tagged_pixels.");
  t.add_bool("tag_nodes_from_categorised_channel", false, "Tag nodes by the categories of a channel and stop.",
             "Experimental.");
  t.add_bool("print_chi_data_maps", false, "Writes _chi_data_map.csv.", "Also switches find_basins on.");
  t.add_bool("print_wiener_filtered_raster", false, "Writes _Wfilt: the Wiener-filtered DEM.",
             "Memory intensive.");
  t.add_bool("burn_raster_to_csv", false, "Burn burn_raster_prefix into the points of csv_to_burn_name.",
             "Writes _burned.csv.");
  t.add_bool("print_junction_angles_to_csv", false, "Writes _FULL_JAngles.csv: every junction angle.", "");
  t.add_bool("print_junction_angles_to_csv_in_basins", false, "Writes _FULL_Basins_JAngles.csv.",
             "The junctions of the selected basins.");
  t.add_bool("print_segment_bearings_and_gradients_to_csv", false, "Writes _segment_bearings.csv.",
             "Every segment of the network.");
  t.add_bool("print_segment_bearings_and_gradients_to_csv_in_basins", false,
             "Writes _basins_segment_bearings.csv.", "The segments of the selected basins.");
  t.add_bool("calculate_hypsometric_integral", false, "Writes _HI.csv: upslope elevation bins per channel node.",
             "Bins of HI_bin_width from HI_lower_limit to HI_upper_limit.");
  t.add_bool("create_a_steady_landscape", false, "Make a steady-state landscape and use it for the whole run.",
             "The DEM of the parameter file is not needed.");
}

void declare_float_keys(QelParameterTable& t)
{
  t.add_float("elevation_change", 0.0f, "0.0", "Any value but 0 shifts every elevation by it, writes "
              "_elevadjusted and stops.", "In metres.");
  t.add_float("swath_point_spacing", 500.0f, "500", "Spacing in metres of the points along a line baseline.", "");
  t.add_float("swath_bin_spacing", 1000.0f, "1000", "Width in metres of the distance bins of a swath.", "");
  t.add_float("swath_width", 1000.0f, "1000", "Width in metres of the swath.", "");
  t.add_float("punch_threshold", 1000.0f, "1000", "Threshold on the punching raster.",
              "See belowthresholdisnodata.");
  t.add_float("minimum_bank_elevation_window_radius", 20.0f, "20", "Radius in metres of the window of the "
              "lowest bank elevation.", "");
  t.add_float("river_depth", 1.0f, "1", "Added to the lowest bank elevation before it is imposed.", "In metres.");
  t.add_float("trough_scaling_factor", 0.1f, "0.1", "Depth of the trough per metre from the banks.", "");
  t.add_float("test_bearing", 90.0f, "90", "The bearing printed by test_bearing_template.", "Degrees.");
  t.add_float("relief_window", 200.0f, "200", "Window size in metres of the relief raster.", "");
  t.add_float("surface_fitting_radius", 30.0f, "30", "Radius in metres of the polynomial surface fit.",
              "Raised to the cell diagonal when smaller. At the smallest window the fit uses the 3x3 "
              "neighbourhood.");
  t.add_float("REI_critical_slope", 1.0f, "1", "Slope above which a cell counts as exposed rock.", "");
  t.add_float("REI_window_radius", 10.0f, "10", "Radius in metres of the plane fits of the REI.", "");
  t.add_float("roughness_radius", 3.0f, "3", "Radius in metres over which surface normals are gathered.", "");
  t.add_float("single_channel_drop", 0.0f, "0", "Metres subtracted from the fixed channel's elevations.", "");
  t.add_float("single_channel_dig", 0.01f, "0.01", "Declared for older parameter files.", "It has no effect.");
  t.add_float("downslope_tagging_distance", 100.0f, "100", "Flow distance in metres of the downslope tags.", "");
  t.add_float("upslope_tagging_distance", 100.0f, "100", "Flow distance in metres of the upslope tags.", "");
  t.add_float("A_0", 1.0f, "1", "Reference drainage area of the chi transform.", "In m^2.");
  t.add_float("m_over_n", 0.5f, "0.5", "Concavity of the chi transform.", "");
  t.add_float("SA_vertical_interval", 10.0f, "10", "Vertical drop in metres over which channel gradients are "
              "measured.", "");
  t.add_float("HI_bin_width", 500.0f, "500", "Elevation bin width of the hypsometric table.", "In metres.");
  t.add_float("HI_lower_limit", 0.0f, "0", "Lowest bin edge of the hypsometric table.", "In metres.");
  t.add_float("HI_upper_limit", 8000.0f, "8000", "Highest bin edge of the hypsometric table.", "In metres.");
  t.add_float("steady_state_resolution", 30.0f, "30", "Cell size in metres of the steady landscape.", "");
  t.add_float("random_seed", 1.0f, "1", "Seed of the steady landscape, truncated to an integer.", "");
  t.add_float("steady_state_n", 1.0f, "1", "Slope exponent n of the erosion law.", "");
  t.add_float("steady_state_m", 0.45f, "0.45", "Drainage-area exponent m of the erosion law.", "");
  t.add_float("steady_state_threshold_hillslope_area", 100000.0f, "100000", "Drainage area in m^2 below which "
              "a cell is hillslope.", "");
  t.add_float("steady_state_threshold_hillslope_gradient", 0.4f, "0.4", "Gradient of hillslope cells.", "");
  t.add_float("steady_state_U", 0.0004f, "0.0004", "Uplift rate in m/yr.", "");
  t.add_float("steady_state_target_fluvial_relief", 200.0f, "200", "Relief in metres for which K is tuned.", "");
}

void declare_int_keys(QelParameterTable& t)
{
  t.add_int("trimming_buffer_pixels", 0, "Margin in cells kept around the data when trimming.", "");
  t.add_int("centreline_loops", 5, "Number of cut-and-fill rounds of the valley trough.", "");
  t.add_int("test_scale", 4, "Declared for the bearing tools.", "It has no effect.");
  t.add_int("channel_bearing_node_spacing", 4, "Nodes before and after a node that span its bearing.", "");
  t.add_int("relief_window_kernel_type", 1, "Shape of the relief window: 0 square, 1 circle.", "");
  t.add_int("threshold_contributing_pixels", 1000, "Contributing cells a node needs to start a channel.",
            "A count of cells, not an area.");
  t.add_int("channel_tips_pixel_distance", 10, "Nodes of each channel marked by the channel-tips raster.", "");
  t.add_int("minimum_basin_size_pixels", 50000, "Lower limit of the contributing-pixel window of basins.", "");
  t.add_int("maximum_basin_size_pixels", 1000000, "Upper limit of the contributing-pixel window of basins.", "");
  t.add_int("window_for_filling_interior_nodata", 10, "Window width of the interior nodata filling.", "");
  t.add_int("search_radius_nodes", 8, "Window in cells searched when a point is snapped to a channel.", "");
  t.add_int("threshold_stream_order_for_snapping", 2, "Lowest stream order a swath channel end snaps to.", "");
  t.add_int("n_row_or_col_for_strips", 10, "Strip width of the divide finder.", "");
  t.add_int("steady_state_nrows", 200, "Rows of the steady landscape.", "");
  t.add_int("steady_state_ncols", 400, "Columns of the steady landscape.", "");
  t.add_int("steady_state_n_cycles", 20, "Snapping cycles of the steady landscape.", "");
  t.add_int("steady_state_ds_feature_order", 3, "Feature order of the diamond-square surface.", "");
  t.add_int("snap_print_rate", 10, "Declared for the snapping tools.", "");
}

void declare_string_keys(QelParameterTable& t)
{
  t.add_string("CHeads_file", "NULL", "The name of a channel heads file.",
               "A csv of latitude and longitude, as written by the sources table.");
  t.add_string("pixels_to_replace_file", "pixels_to_replace.csv", "Pixel-replacement table in the read path.",
               "A header line, then easting, northing and new value per line.");
  t.add_string("swath_points_csv", "swath.csv", "Points of the swath baseline (latitude, longitude).",
               "Opened under this name alone.");
  t.add_string("swath_category_raster_prefix", "terraces", "Category raster of the swath, in the read path.",
               "Without extension.");
  t.add_string("punch_raster_prefix", "DEM_punch", "Punching raster, in the read path.", "Without extension.");
  t.add_string("Punched_raster_prefix", "NULL", "A punched DEM in the read path for the valley tools.",
               "Without extension; used when punch_nodata is false.");
  t.add_string("channel_or_valley_raster_prefix", "channel", "Declared for older parameter files.",
               "It has no effect.");
  t.add_string("channel_or_valley_skeleton_prefix", "skeleton", "Declared for older parameter files.",
               "It has no effect.");
  t.add_string("valley_points_csv", "NULL", "Channel or valley points of the bearings block.",
               "Opened under this name alone.");
  t.add_string("channel_source_fname", "single_channel_source", "Source point table of the single channel, in "
               "the read path.", "The whole file name; only its first point is used.");
  t.add_string("fixed_channel_csv_name", "NULL", "Table of a fixed channel.", "In the read path.");
  t.add_string("single_channel_fd_string", "flow distance(m)", "Flow-distance column of a channel table.", "");
  t.add_string("single_channel_elev_string", "elevation(m)", "Elevation column of a channel table.", "");
  t.add_string("test_single_channel_name", "test_single_channel", "Declared for older parameter files.",
               "It has no effect.");
  t.add_string("X_column_name", "X", "Easting column of a channel table.", "");
  t.add_string("Y_column_name", "Y", "Northing column of a channel table.", "");
  t.add_string("BaselevelJunctions_file", "NULL", "A list of base-level junction numbers.",
               "A name without a path is looked for in the read path.");
  t.add_string("basin_outlet_csv", "NULL", "Table of basin outlets (latitude, longitude), in the read path.",
               "Any value but NULL switches get_basins_from_outlets on.");
  t.add_string("tagged_raster_input_name", "NULL", "Tag raster of tag_nodes, in the read path.",
               "Without extension.");
  t.add_string("category_boundaries", "0", "Comma-separated category boundaries.", "");
  t.add_string("column_to_categorise", "flow_distance", "Column of the fixed channel that is categorised.", "");
  t.add_string("random_seed_for_categorisation_test", "\n", "Declared for the categorisation tools.", "");
  t.add_string("burn_raster_prefix", "NULL", "Raster to burn, in the read path.", "NULL means none.");
  t.add_string("burn_data_csv_column_header", "burned_data", "Column that receives the burned values.", "");
  t.add_string("csv_to_burn_name", "NULL", "Point table to burn into, in the read path.", "");
}

// The help texts of the conditioning keys that this program words its own way.
QelConditioningKeysHelp conditioning_key_help()
{
  QelConditioningKeysHelp help;
  help.MinimumElevation = {"0.0", "Elevations at or below this become nodata if remove_seas is true.", "Usually 0."};
  help.MaximumElevation = {"30000",
                           "Elevations at or above this become nodata if remove_seas is true.",
                           "Pick a big number."};
  help.MinSlopeForFill = {"0.0001",
                          "Minimum slope between cells when a DEM is filled.",
                          "Best not to change the default."};
  help.RasterIsFilled = {"Take the loaded DEM as already filled.",
                         "Saves time when you have printed the fill raster before and read it as the DEM."};
  help.RemoveSeas = {"Replaces elevations at or below minimum_elevation and at or above maximum_elevation with "
                     "nodata when the DEM is loaded.",
                     "Gets rid of seas and of funny large numbers where the nodata was not translated."};
  help.PrintFillRaster = {"Writes _Fill: the filled DEM.",
                          "Filename includes _Fill; it is written before any edge treatment."};
  help.WriteHillshade = {"Write the hillshade of the DEM.",
                         "You need this for a lot of our plotting routines. Filename includes _hs"};
  return help;
}
}  // namespace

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

QelParameterTable basic_metrics_parameters()
{
  QelParameterTable table;
  qel_add_conditioning_keys(table, conditioning_key_help());
  declare_bool_keys(table);
  declare_float_keys(table);
  declare_int_keys(table);
  declare_string_keys(table);
  // Help rows whose printed texts differ from the stored ones: a type text,
  // and a key no tool reads, whose stored value is one line feed (code 10).
  table.set_help_texts("tagged_raster_input_name", "strig", "NULL");
  table.set_help_texts("random_seed_for_categorisation_test", "int", "10");
  // Values that would make a block loop forever, divide by zero or index
  // outside its grid.
  for (const char* key : {"swath_point_spacing", "swath_bin_spacing", "swath_width", "surface_fitting_radius",
                          "relief_window", "roughness_radius", "REI_window_radius", "HI_bin_width", "A_0",
                          "steady_state_resolution"})
    table.require_greater_than(key, 0);
  for (const char* key : {"trimming_buffer_pixels", "search_radius_nodes",
                          "n_row_or_col_for_strips", "minimum_bank_elevation_window_radius",
                          "minimum_basin_size_pixels", "maximum_basin_size_pixels"})
    table.require_at_least(key, 0);
  for (const char* key : {"threshold_contributing_pixels", "channel_bearing_node_spacing",
                          "channel_tips_pixel_distance", "window_for_filling_interior_nodata", "steady_state_nrows",
                          "steady_state_ncols"})
    table.require_at_least(key, 1);
  table.require_meaningful_concavity("m_over_n");
  // Distances and paddings in cells: beyond the longer side of the DEM they
  // reach nothing more.
  // Each is checked when the analysis that reads it is on.
  table.require_within_grid("trimming_buffer_pixels", QelGridBound::LongerSide, {"print_trimmed_raster"});
  table.require_within_grid("window_for_filling_interior_nodata", QelGridBound::LongerSide,
                            {"fill_interior_nodata"});
  table.require_within_grid("channel_bearing_node_spacing", QelGridBound::Cells,
                            {"channel_and_valley_width_extraction"});
  table.require_within_grid("channel_tips_pixel_distance", QelGridBound::Cells, {"print_channel_tips_raster"});
  table.require_within_grid("n_row_or_col_for_strips", QelGridBound::Cells, {"divide_finder"});
  return table;
}
