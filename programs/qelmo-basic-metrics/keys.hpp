// The keys that only qelmo-basic-metrics reads, each with its default, its range and
// its help texts.

#ifndef BASIC_METRICS_KEYS_HPP
#define BASIC_METRICS_KEYS_HPP

#include "app/QelSharedKeys.hpp"

namespace basic_metrics_keys
{
// The shared keys read as this program's own.
using namespace qel_keys;


inline const QelBoolKey replace_pixels = QelBoolKey(
    "replace_pixels", false,
    "Replace the pixels listed in pixels_to_replace_file, write the DEM as _pixels_replaced and stop.",
    "The table holds easting, northing and new value per line.");

inline const QelBoolKey remove_nodes_influenced_by_edge = QelBoolKey(
    "remove_nodes_influenced_by_edge", false,
    "Writes _NoEdge: the filled DEM with nodata at every node downstream of the edge or of nodata.",
    "With remove_outer_nodes_for_edge_influence the edges of the filled DEM also become nodata before flow "
    "routing.");

inline const QelBoolKey remove_outer_nodes_for_edge_influence = QelBoolKey(
    "remove_outer_nodes_for_edge_influence", false,
    "With remove_nodes_influenced_by_edge, replace the outer rows and columns of the filled DEM with nodata "
    "before routing.",
    "Alone it does nothing.");

inline const QelBoolKey isolate_pixels_draining_to_fixed_channel = QelBoolKey(
    "isolate_pixels_draining_to_fixed_channel", false,
    "Writes _IsolateFixedChannel: the filled DEM on the nodes draining to the channel of fixed_channel_csv_name.",
    "Donors whose upslope area touches nodata are left out.");

inline const QelBoolKey print_trimmed_raster = QelBoolKey(
    "print_trimmed_raster", false,
    "Writes _TRIM: the DEM cut to its data with a margin of trimming_buffer_pixels.",
    "Later analyses still use the untrimmed DEM.");

inline const QelBoolKey calculate_swath_profile = QelBoolKey(
    "calculate_swath_profile", false,
    "Run a swath profile.",
    "Needs calculate_swath_along_line or calculate_swath_along_channel, which also switch it on.");

inline const QelBoolKey calculate_swath_along_line = QelBoolKey(
    "calculate_swath_along_line", false,
    "Swath along the polyline of the points in swath_points_csv.",
    "Points are placed every swath_point_spacing metres along the line.");

inline const QelBoolKey calculate_swath_along_channel = QelBoolKey(
    "calculate_swath_along_channel", false,
    "Swath along a channel.",
    "Two points are the upstream and downstream ends; more points are a full channel with a flowdistance(m) "
    "column.");

inline const QelBoolKey print_swath_rasters = QelBoolKey(
    "print_swath_rasters", true,
    "Also write the swath rasters _swathdist, _swathval and _swathnode.",
    "They show the distance along and from the baseline of every swath cell.");

inline const QelBoolKey make_categorised_swath = QelBoolKey(
    "make_categorised_swath", false,
    "Split the swath by the categories of an integer raster.",
    "The raster is swath_category_raster_prefix in the read path.");

inline const QelBoolKey punch_nodata = QelBoolKey(
    "punch_nodata", false,
    "Writes _Punched: the DEM with nodata where the punching raster passes punch_threshold.",
    "The punching raster is punch_raster_prefix in the read path.");

inline const QelBoolKey print_nearest_to_nodata_rasters = QelBoolKey(
    "print_nearest_to_nodata_rasters", false,
    "Distance to and value of the nearest data cell of every nodata cell, the lowest such value in a window, and "
    "an imposed-river DEM.",
    "Writes _DistToND, _ValueToND, _MinBankElev and _ImposedRiver.");

inline const QelBoolKey belowthresholdisnodata = QelBoolKey(
    "belowthresholdisnodata", true,
    "Punched cells are those at or below (true) or at or above (false) punch_threshold.",
    "Cells where the punching raster is nodata keep their elevation.");

inline const QelBoolKey create_valley_trough = QelBoolKey(
    "create_valley_trough", false,
    "Build a trough in the punched area and write _RiverTrough.",
    "Uses the punched DEM of this run or Punched_raster_prefix.");

inline const QelBoolKey get_valley_centreline = QelBoolKey(
    "get_valley_centreline", false,
    "Build the trough and trace its centreline.",
    "Writes _valley_centreline_nodes.csv.");

inline const QelBoolKey channel_and_valley_width_extraction = QelBoolKey(
    "channel_and_valley_width_extraction", false,
    "Bearings of the channel through the points of valley_points_csv.",
    "Writes _bearings.csv when print_channel_bearings is true.");

inline const QelBoolKey test_bearing_template = QelBoolKey(
    "test_bearing_template", false,
    "Print test_bearing.",
    "A check of the bearing conventions.");

inline const QelBoolKey print_channel_bearings = QelBoolKey(
    "print_channel_bearings", true,
    "Write the bearings table of the bearings block.",
    "Bearings are in radians and degrees clockwise from north.");

inline const QelBoolKey print_relief_raster = QelBoolKey(
    "print_relief_raster", false,
    "Writes _BASICRELIEF: the relief in a window of relief_window.",
    "The window shape is relief_window_kernel_type.");

inline const QelBoolKey print_distance_from_outlet = QelBoolKey(
    "print_distance_from_outlet", false,
    "Writes _FDIST: the flow distance to base level.",
    "Filename includes _FDIST.");

inline const QelBoolKey print_smoothed_elevation = QelBoolKey(
    "print_smoothed_elevation", false,
    "Writes _SMOOTH: the elevation of the fitted surface.",
    "Fitted over surface_fitting_radius.");

inline const QelBoolKey print_profile_curvature = QelBoolKey(
    "print_profile_curvature", false,
    "Writes _PROFCURV: the profile curvature.",
    "Fitted over surface_fitting_radius.");

inline const QelBoolKey print_tangential_curvature = QelBoolKey(
    "print_tangential_curvature", false,
    "Writes _TANCURV: the tangential curvature.",
    "Fitted over surface_fitting_radius.");

inline const QelBoolKey print_point_classification = QelBoolKey(
    "print_point_classification", false,
    "Writes _CLASS: 1 peak, 2 pit, 3 saddle, 0 other.",
    "Cells steeper than 0.1 are nodata.");

inline const QelBoolKey print_directional_gradients = QelBoolKey(
    "print_directional_gradients", false,
    "Writes _DDX and _DDY: the gradients toward east and north.",
    "Fitted over surface_fitting_radius.");

inline const QelBoolKey calculate_basin_statistics = QelBoolKey(
    "calculate_basin_statistics", false,
    "Writes _basin_details.csv: slope and curvature statistics per basin.",
    "Columns for slope need print_slope, for curvature print_curvature.");

inline const QelBoolKey print_basin_perimeters = QelBoolKey(
    "print_basin_perimeters", false,
    "Three perimeter tables per basin.",
    "Files _basin_<i>_perimeter.csv, _CLEANperimeter.csv and _CLEAN_ORDEREDperimeter.csv.");

inline const QelBoolKey calculate_window_size = QelBoolKey(
    "calculate_window_size", false,
    "Writes _WindowSize.csv: curvature statistics at 15 fitting radii.",
    "Very slow; use it to choose surface_fitting_radius.");

inline const QelBoolKey print_REI_raster = QelBoolKey(
    "print_REI_raster", false,
    "Writes _REI: the rock exposure index.",
    "1 where the fitted plane is steeper than REI_critical_slope.");

inline const QelBoolKey print_roughness_rasters = QelBoolKey(
    "print_roughness_rasters", false,
    "Writes the roughness rasters s1, s2 and s3.",
    "From the orientation of surface normals within roughness_radius.");

inline const QelBoolKey extract_single_channel = QelBoolKey(
    "extract_single_channel", false,
    "Trace a channel from the first point of channel_source_fname.",
    "Writes _single_channel_nodes.csv.");

inline const QelBoolKey use_dinf_for_single_channel = QelBoolKey(
    "use_dinf_for_single_channel", false,
    "Drainage area of the single channel from D-infinity.",
    "Otherwise D8.");

inline const QelBoolKey impose_single_channel = QelBoolKey(
    "impose_single_channel", false,
    "Impose the channel of fixed_channel_csv_name on a copy of the DEM.",
    "Writes _imposed_channels.");

inline const QelBoolKey buffer_single_channel = QelBoolKey(
    "buffer_single_channel", true,
    "Impose the fixed channel with a buffer of sloping cells.",
    "The buffer slope is twice min_slope_for_fill.");

inline const QelBoolKey use_XY_for_buffer = QelBoolKey(
    "use_XY_for_buffer", false,
    "Locate the buffered channel by its X and Y columns.",
    "Otherwise by latitude and longitude.");

inline const QelBoolKey force_single_channel_slope = QelBoolKey(
    "force_single_channel_slope", false,
    "Enforce a minimum downstream slope on the fixed channel.",
    "The minimum is min_slope_for_fill.");

inline const QelBoolKey fixed_channel_dig_and_slope = QelBoolKey(
    "fixed_channel_dig_and_slope", false,
    "Declared for older parameter files.",
    "It has no effect.");

inline const QelBoolKey centre_and_interpolate_channel_coordinates = QelBoolKey(
    "centre_and_interpolate_channel_coordinates", false,
    "Move the fixed channel's points to cell centres and fill gaps between them.",
    "Writes centred_ and interpolated_ tables.");

inline const QelBoolKey use_xy_for_node_index = QelBoolKey(
    "use_xy_for_node_index", false,
    "Locate the fixed channel's points by X and Y.",
    "Otherwise by latitude and longitude.");

inline const QelBoolKey prepare_single_channel_from_xy = QelBoolKey(
    "prepare_single_channel_from_xy", false,
    "Prepare a fixed-channel table from x and y data and stop.",
    "Writes centred_ and interpolated_ tables with burned flow distances.");

inline const QelBoolKey print_flow_direction_raster = QelBoolKey(
    "print_flow_direction_raster", false,
    "Writes _FlowDirection in the ArcMap convention.",
    "N 64, NE 128, E 1, SE 2, S 4, SW 8, W 16, NW 32, 0 for base level.");

inline const QelBoolKey print_channel_data_plus_surface_metrics = QelBoolKey(
    "print_channel_data_plus_surface_metrics", false,
    "Writes _CN_surface_metrics.csv with slope, relief and curvature.",
    "This runs the surface fitting, which is slow. Without use_extended_channel_data this table is written in "
    "place of _CN.csv.");

inline const QelBoolKey print_channel_tips_raster = QelBoolKey(
    "print_channel_tips_raster", false,
    "Writes _chan_tips: the top channel_tips_pixel_distance nodes of every channel.",
    "1 on the tips, nodata elsewhere.");

inline const QelBoolKey find_basins = QelBoolKey(
    "find_basins", false,
    "Select basins.",
    "Also set by print_chi_data_maps and the outlet keys.");

inline const QelBoolKey fill_interior_nodata = QelBoolKey(
    "fill_interior_nodata", false,
    "Fill nodata holes inside the DEM before flow routing.",
    "This changes the DEM held in memory for the flow block and everything after it.");

inline const QelBoolKey prune_edge_draining_basins = QelBoolKey(
    "prune_edge_draining_basins", true,
    "Drop basins influenced by the DEM's edge or by nodata.",
    "In the size window a basin is dropped when a cell draining to its junction lies on the DEM's outer rows "
    "or columns or beside nodata; the reach from the junction down to the basin's outlet is not tested. A "
    "BaselevelJunctions_file list is tested at the junctions just upstream of each; outlets are not tested.");

inline const QelBoolKey clip_raster_to_basins = QelBoolKey(
    "clip_raster_to_basins", false,
    "Writes _BASINCLIP: the filled DEM clipped to the basins.",
    "Trimmed to the basins' extent.");

inline const QelBoolKey divide_finder = QelBoolKey(
    "divide_finder", false,
    "Tags the nodes draining to two strips along opposite edges.",
    "Writes _tagged and _tagged_basins.");

inline const QelBoolKey horizontal_strips = QelBoolKey(
    "horizontal_strips", true,
    "Strips along the north and south edges (true) or west and east (false).",
    "Strip width is n_row_or_col_for_strips.");

inline const QelBoolKey tag_nodes = QelBoolKey(
    "tag_nodes", false,
    "Spread the tags of tagged_raster_input_name upslope.",
    "Writes _upslope_tagged_pixels.");

inline const QelBoolKey tag_downslope_nodes = QelBoolKey(
    "tag_downslope_nodes", false,
    "Also spread the tags downslope.",
    "Writes _downslope_tagged_pixels.");

inline const QelBoolKey tag_nodes_from_categorised_channel = QelBoolKey(
    "tag_nodes_from_categorised_channel", false,
    "Tag nodes by the categories of a channel and stop.",
    "Experimental.");

inline const QelBoolKey print_junction_angles_to_csv = QelBoolKey(
    "print_junction_angles_to_csv", false,
    "Writes _FULL_JAngles.csv: every junction angle.",
    "");

inline const QelBoolKey print_junction_angles_to_csv_in_basins = QelBoolKey(
    "print_junction_angles_to_csv_in_basins", false,
    "Writes _FULL_Basins_JAngles.csv.",
    "The junctions of the selected basins.");

inline const QelBoolKey print_segment_bearings_and_gradients_to_csv = QelBoolKey(
    "print_segment_bearings_and_gradients_to_csv", false,
    "Writes _segment_bearings.csv.",
    "Every segment of the network.");

inline const QelBoolKey print_segment_bearings_and_gradients_to_csv_in_basins = QelBoolKey(
    "print_segment_bearings_and_gradients_to_csv_in_basins", false,
    "Writes _basins_segment_bearings.csv.",
    "The segments of the selected basins.");

inline const QelBoolKey calculate_hypsometric_integral = QelBoolKey(
    "calculate_hypsometric_integral", false,
    "Writes _HI.csv: upslope elevation bins per channel node.",
    "Bins of HI_bin_width from HI_lower_limit to HI_upper_limit.");

inline const QelBoolKey create_a_steady_landscape = QelBoolKey(
    "create_a_steady_landscape", false,
    "Make a steady-state landscape and use it for the whole run.",
    "The DEM of the parameter file is not needed.");

inline const QelFloatKey elevation_change = QelFloatKey(
    "elevation_change", 0.0f, "0.0",
    "Any value but 0 shifts every elevation by it, writes _elevadjusted and stops.",
    "In metres.")
    // Shifted elevations stay finite and above -1e10, below which the float
    // reader takes a cell for nodata.
    .at_least(-1e9)
    .at_most(1e9);

inline const QelFloatKey swath_point_spacing = QelFloatKey(
    "swath_point_spacing", 500.0f, "500",
    "Spacing in metres of the points along a line baseline.",
    "")
    .greater_than(0);

inline const QelFloatKey swath_bin_spacing = QelFloatKey(
    "swath_bin_spacing", 1000.0f, "1000",
    "Width in metres of the distance bins of a swath.",
    "")
    .greater_than(0);

inline const QelFloatKey swath_width = QelFloatKey(
    "swath_width", 1000.0f, "1000",
    "Width in metres of the swath.",
    "")
    .greater_than(0);

inline const QelFloatKey punch_threshold = QelFloatKey(
    "punch_threshold", 1000.0f, "1000",
    "Threshold on the punching raster.",
    "See belowthresholdisnodata.");

inline const QelFloatKey minimum_bank_elevation_window_radius = QelFloatKey(
    "minimum_bank_elevation_window_radius", 20.0f, "20",
    "Radius in metres of the window of the lowest bank elevation.",
    "")
    .at_least(0);

inline const QelFloatKey river_depth = QelFloatKey(
    "river_depth", 1.0f, "1",
    "Added to the lowest bank elevation before it is imposed.",
    "In metres.")
    // Shifted elevations stay finite and above -1e10, below which the float
    // reader takes a cell for nodata.
    .at_least(-1e9)
    .at_most(1e9);

inline const QelFloatKey trough_scaling_factor = QelFloatKey(
    "trough_scaling_factor", 0.100000001f, "0.1",
    "Depth of the trough per metre from the banks.",
    "")
    .at_least(0)
    .within_grid(QelGridBound::SlopeAcrossGrid);

inline const QelFloatKey test_bearing = QelFloatKey(
    "test_bearing", 90.0f, "90",
    "The bearing printed by test_bearing_template.",
    "Degrees.");

inline const QelFloatKey relief_window = QelFloatKey(
    "relief_window", 200.0f, "200",
    "Window size in metres of the relief raster.",
    "")
    .greater_than(0)
    .within_grid(QelGridBound::LongerSideInMetres);

inline const QelFloatKey REI_critical_slope = QelFloatKey(
    "REI_critical_slope", 1.0f, "1",
    "Slope above which a cell counts as exposed rock.",
    "")
    .at_least(0);

inline const QelFloatKey REI_window_radius = QelFloatKey(
    "REI_window_radius", 10.0f, "10",
    "Radius in metres of the plane fits of the REI.",
    "")
    .greater_than(0);

inline const QelFloatKey roughness_radius = QelFloatKey(
    "roughness_radius", 3.0f, "3",
    "Radius in metres over which surface normals are gathered.",
    "")
    .greater_than(0)
    .within_grid(QelGridBound::LongerSideInMetres);

inline const QelFloatKey single_channel_drop = QelFloatKey(
    "single_channel_drop", 0.0f, "0",
    "Metres subtracted from the fixed channel's elevations.",
    "")
    // Shifted elevations stay finite and above -1e10, below which the float
    // reader takes a cell for nodata.
    .at_least(-1e9)
    .at_most(1e9);

inline const QelFloatKey single_channel_dig = QelFloatKey(
    "single_channel_dig", 0.00999999978f, "0.01",
    "Declared for older parameter files.",
    "It has no effect.");

inline const QelFloatKey downslope_tagging_distance = QelFloatKey(
    "downslope_tagging_distance", 100.0f, "100",
    "Flow distance in metres of the downslope tags.",
    "")
    .at_least(0);

inline const QelFloatKey upslope_tagging_distance = QelFloatKey(
    "upslope_tagging_distance", 100.0f, "100",
    "Flow distance in metres of the upslope tags.",
    "")
    .at_least(0);

inline const QelFloatKey HI_bin_width = QelFloatKey(
    "HI_bin_width", 500.0f, "500",
    "Elevation bin width of the hypsometric table.",
    "In metres.")
    .greater_than(0);

inline const QelFloatKey HI_lower_limit = QelFloatKey(
    "HI_lower_limit", 0.0f, "0",
    "Lowest bin edge of the hypsometric table.",
    "In metres.");

inline const QelFloatKey HI_upper_limit = QelFloatKey(
    "HI_upper_limit", 8000.0f, "8000",
    "Highest bin edge of the hypsometric table.",
    "In metres.");

inline const QelFloatKey steady_state_resolution = QelFloatKey(
    "steady_state_resolution", 30.0f, "30",
    "Cell size in metres of the steady landscape.",
    "")
    .at_least(0.001)
    .at_most(1e14);

inline const QelFloatKey random_seed = QelFloatKey(
    "random_seed", 1.0f, "1",
    "Seed of the steady landscape, truncated to an integer.",
    "");

inline const QelFloatKey steady_state_n = QelFloatKey(
    "steady_state_n", 1.0f, "1",
    "Slope exponent n of the erosion law.",
    "")
    .greater_than(0);

inline const QelFloatKey steady_state_m = QelFloatKey(
    "steady_state_m", 0.449999988f, "0.45",
    "Drainage-area exponent m of the erosion law.",
    "")
    .at_least(0);

inline const QelFloatKey steady_state_threshold_hillslope_area = QelFloatKey(
    "steady_state_threshold_hillslope_area", 100000.0f, "100000",
    "Drainage area in m^2 below which a cell is hillslope.",
    "")
    .at_least(0);

inline const QelFloatKey steady_state_threshold_hillslope_gradient = QelFloatKey(
    "steady_state_threshold_hillslope_gradient", 0.400000006f, "0.4",
    "Gradient of hillslope cells.",
    "")
    .at_least(0);

inline const QelFloatKey steady_state_U = QelFloatKey(
    "steady_state_U", 0.00039999999f, "0.0004",
    "Uplift rate in m/yr.",
    "")
    .greater_than(0);

inline const QelFloatKey steady_state_target_fluvial_relief = QelFloatKey(
    "steady_state_target_fluvial_relief", 200.0f, "200",
    "Relief in metres for which K is tuned.",
    "")
    .greater_than(0)
    .at_most(1e30);

inline const QelIntKey trimming_buffer_pixels = QelIntKey(
    "trimming_buffer_pixels", 0,
    "Margin in cells kept around the data when trimming.",
    "")
    .at_least(0)
    .within_grid(QelGridBound::LongerSide);

inline const QelIntKey centreline_loops = QelIntKey(
    "centreline_loops", 5,
    "Number of cut-and-fill rounds of the valley trough.",
    "");

inline const QelIntKey test_scale = QelIntKey(
    "test_scale", 4,
    "Declared for the bearing tools.",
    "It has no effect.");

inline const QelIntKey channel_bearing_node_spacing = QelIntKey(
    "channel_bearing_node_spacing", 4,
    "Nodes before and after a node that span its bearing.",
    "")
    .at_least(1)
    .within_grid(QelGridBound::Cells);

inline const QelIntKey relief_window_kernel_type = QelIntKey(
    "relief_window_kernel_type", 1,
    "Shape of the relief window: 0 square, 1 circle.",
    "");

inline const QelIntKey channel_tips_pixel_distance = QelIntKey(
    "channel_tips_pixel_distance", 10,
    "Nodes of each channel marked by the channel-tips raster.",
    "")
    .at_least(1)
    .within_grid(QelGridBound::Cells);

inline const QelIntKey window_for_filling_interior_nodata = QelIntKey(
    "window_for_filling_interior_nodata", 10,
    "Window width of the interior nodata filling.",
    "")
    .at_least(1)
    .within_grid(QelGridBound::LongerSide);

inline const QelIntKey n_row_or_col_for_strips = QelIntKey(
    "n_row_or_col_for_strips", 10,
    "Strip width of the divide finder.",
    "")
    .at_least(0)
    .within_grid(QelGridBound::Cells);

inline const QelIntKey steady_state_nrows = QelIntKey(
    "steady_state_nrows", 200,
    "Rows of the steady landscape.",
    "")
    .at_least(1);

inline const QelIntKey steady_state_ncols = QelIntKey(
    "steady_state_ncols", 400,
    "Columns of the steady landscape.",
    "")
    .at_least(1);

inline const QelIntKey steady_state_n_cycles = QelIntKey(
    "steady_state_n_cycles", 20,
    "Snapping cycles of the steady landscape.",
    "");

inline const QelIntKey steady_state_ds_feature_order = QelIntKey(
    "steady_state_ds_feature_order", 3,
    "Feature order of the diamond-square surface.",
    "");

inline const QelIntKey snap_print_rate = QelIntKey(
    "snap_print_rate", 10,
    "Declared for the snapping tools.",
    "");

inline const QelStringKey pixels_to_replace_file = QelStringKey(
    "pixels_to_replace_file", "pixels_to_replace.csv",
    "Pixel-replacement table in the read path.",
    "A header line, then easting, northing and new value per line.");

inline const QelStringKey swath_points_csv = QelStringKey(
    "swath_points_csv", "swath.csv",
    "Points of the swath baseline (latitude, longitude).",
    "Opened under this name alone.");

inline const QelStringKey swath_category_raster_prefix = QelStringKey(
    "swath_category_raster_prefix", "terraces",
    "Category raster of the swath, in the read path.",
    "Without extension.");

inline const QelStringKey punch_raster_prefix = QelStringKey(
    "punch_raster_prefix", "DEM_punch",
    "Punching raster, in the read path.",
    "Without extension.");

inline const QelStringKey Punched_raster_prefix = QelStringKey(
    "Punched_raster_prefix", "NULL",
    "A punched DEM in the read path for the valley tools.",
    "Without extension; used when punch_nodata is false.");

inline const QelStringKey channel_or_valley_raster_prefix = QelStringKey(
    "channel_or_valley_raster_prefix", "channel",
    "Declared for older parameter files.",
    "It has no effect.");

inline const QelStringKey channel_or_valley_skeleton_prefix = QelStringKey(
    "channel_or_valley_skeleton_prefix", "skeleton",
    "Declared for older parameter files.",
    "It has no effect.");

inline const QelStringKey valley_points_csv = QelStringKey(
    "valley_points_csv", "NULL",
    "Channel or valley points of the bearings block.",
    "Opened under this name alone.");

inline const QelStringKey channel_source_fname = QelStringKey(
    "channel_source_fname", "single_channel_source",
    "Source point table of the single channel, in the read path.",
    "The whole file name; only its first point is used.");

inline const QelStringKey fixed_channel_csv_name = QelStringKey(
    "fixed_channel_csv_name", "NULL",
    "Table of a fixed channel.",
    "In the read path.");

inline const QelStringKey single_channel_fd_string = QelStringKey(
    "single_channel_fd_string", "flow distance(m)",
    "Flow-distance column of a channel table.",
    "");

inline const QelStringKey single_channel_elev_string = QelStringKey(
    "single_channel_elev_string", "elevation(m)",
    "Elevation column of a channel table.",
    "");

inline const QelStringKey test_single_channel_name = QelStringKey(
    "test_single_channel_name", "test_single_channel",
    "Declared for older parameter files.",
    "It has no effect.");

inline const QelStringKey X_column_name = QelStringKey(
    "X_column_name", "X",
    "Easting column of a channel table.",
    "");

inline const QelStringKey Y_column_name = QelStringKey(
    "Y_column_name", "Y",
    "Northing column of a channel table.",
    "");

inline const QelStringKey tagged_raster_input_name = QelStringKey(
    "tagged_raster_input_name", "NULL",
    "Tag raster of tag_nodes, in the read path.",
    "Without extension.");

inline const QelStringKey category_boundaries = QelStringKey(
    "category_boundaries", "0",
    "Comma-separated category boundaries.",
    "");

inline const QelStringKey column_to_categorise = QelStringKey(
    "column_to_categorise", "flow_distance",
    "Column of the fixed channel that is categorised.",
    "");

inline const QelStringKey random_seed_for_categorisation_test = QelStringKey(
    "random_seed_for_categorisation_test", "\n",
    "Declared for the categorisation tools.",
    "");

}  // namespace basic_metrics_keys

#endif
