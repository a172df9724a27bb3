// The parameter table of qelmo-hillslope-channel-coupling: what the program says about itself
// and every key it reads, with its default, help texts and allowed range.
#include "parameters.hpp"

#include <string>

namespace
{
const char* const kProgramName = "qelmo-hillslope-channel-coupling";

// ===========================================================================
// Parameter table
// ===========================================================================

void add_conditioning_keys(QelParameterTable& table)
{
  table.add_bool("only_check_parameters", false, "This just checks parameters without running an analysis.",
                 "For bug checking.");
  table.add_bool("use_spiral_trimmer_for_edge_influence", false,
                 "Trims the DEM to a rectangle of data and sets its edge cells to nodata.",
                 "Use this if you want to avoid edge effects of your flow routing.");
  table.add_float("surface_fitting_radius", 12.0f, "12",
                  "Radius in metres of the window over which a polynomial surface is fitted to get slope, aspect "
                  "and curvature.",
                  "If not bigger than the pixel_size*sqrt(2) then will increase to that number.");
  table.add_bool("read_curvature_raster", false, "Reads a curvature raster in place of the fitted curvature.",
                 "The raster is named by curvature_fname.");
  table.add_string("curvature_fname", "NULL", "Prefix of the curvature raster, in the read path, without extension.",
                   "Only read with read_curvature_raster.");
  table.add_bool("print_slope", false, "Prints the slope raster from the surface fitting.", "Filename includes _Slope");
  table.add_bool("print_aspect", false, "Prints the aspect raster from the surface fitting.",
                 "Filename includes _Aspect");
  table.add_bool("print_curvature", false, "Prints the curvature raster from the surface fitting.",
                 "Filename includes _Curvature");
  table.add_bool("print_planform_curvature", false, "Prints the planform curvature raster from the surface fitting.",
                 "Filename includes _PlanCurv");
}

void add_channel_keys(QelParameterTable& table)
{
  table.add_int("threshold_contributing_pixels", 1000,
                "The number of contributing pixels needed to start a channel using the threshold method.",
                "This is in pixels not drainage area.");
  table.add_bool("print_wiener_channels", false, "Extracts the channel network with the Wiener method.",
                 "A Wiener filter and a quantile-quantile threshold of curvature.");
  table.add_bool("print_perona_malik_channels", false, "Extracts the channel network with the Perona-Malik method.",
                 "A Perona-Malik filter and a quantile-quantile threshold of curvature.");
  table.add_float("pruning_drainage_area", 1000.0f, "1000",
                  "Channels of the Wiener and Perona-Malik methods with less than this drainage area are pruned.",
                  "In cells, not m^2: cells whose D-infinity contributing area is this many cells or fewer are "
                  "pruned.");
  table.add_int("connected_components_threshold", 100, "Number of connected pixels to classify as a channel.",
                "Used in the Wiener and Perona-Malik methods.");
  table.add_int("StreamNetworkPadding", 0, "Pads the channel-network mask by this many pixels.",
                "So that hilltops next to channels are not taken.");
  table.add_bool("print_stream_order_raster", false,
                 "Prints the stream-order raster (_SO) and the stream-network mask (_MaskedStreamNetwork).",
                 "Generates big files so we suggest printing the network to csv.");
  table.add_bool("print_channels_to_csv", false, "Prints the channel network to a csv file.",
                 "This version produces smaller files than the raster version.");
  table.add_bool("use_extended_channel_data", false,
                 "If this is true you get more data columns in your channel network csv.",
                 "Elevation and donor junctions of every channel node.");
  table.add_bool("print_junction_index_raster", false, "Prints the junction-index raster.",
                 "Generates a big file so we suggest printing the junctions to csv.");
  table.add_bool("print_junctions_to_csv", false, "Prints a csv with the locations and numbers of the junctions.",
                 "This is better to use than the raster version.");
  table.add_bool("print_sources_to_csv", false, "Prints the sources to a csv file.",
                 "Each source on its own row with latitude and longitude columns.");
  table.add_bool("print_channels_to_line_vector", false,
                 "If this is true print a geojson with the channel network as a polyline.",
                 "Used for more efficient visualisation of the channel network.");
  table.add_bool("convert_csv_to_geojson", false, "Converts csv files to geojson files",
                 "Makes csv output easier to read with a GIS. Warning: these files are much bigger than csv files.");
  table.add_string("Floodplain_file", "NULL", "Prefix of a floodplain mask raster.",
                   "Merged into the channel-network mask; read without the read path.");
  table.add_string("CHeads_file", "NULL", "The name of a channel heads file.",
                   "A csv with latitude and longitude columns, such as the sources table of the channel-extraction "
                   "tool.");
  table.add_string("ChannelSegments_file", "NULL",
                   "The name of a channel segments raster (in the read path, without extension).",
                   "The older file key channel segments fname names it too; this key wins when both are set.");
}

void add_basin_keys(QelParameterTable& table)
{
  table.add_bool("get_basins_from_outlets", false, "Selects basins from the outlet points of basin_outlet_csv.",
                 "The points snap to the nearest channel of at least threshold_stream_order_for_snapping.");
  table.add_string("basin_outlet_csv", "NULL", "A csv of outlet latitudes and longitudes, in the read path.",
                   "Used with get_basins_from_outlets.");
  table.add_int("search_radius_nodes", 8, "Window in pixels for snapping outlet points to channels.",
                "Larger windows find channels farther from the points.");
  table.add_int("threshold_stream_order_for_snapping", 1, "The lowest stream order to which outlet points snap.",
                "Raise it to keep points off small tributaries.");
  table.add_string("BaselevelJunctions_file", "NULL", "A text file of base-level junction numbers.",
                   "Junction numbers of the network this run builds, separated by white space.");
  table.add_int("minimum_basin_size_pixels", 1000, "Smallest basin kept, in pixels.",
                "Basins are selected among all junctions of the network.");
  table.add_int("maximum_basin_size_pixels", 1000000000, "Largest basin kept, in pixels.",
                "Basins are selected among all junctions of the network.");
  table.add_bool("extend_channel_to_node_before_receiver_junction", true,
                 "Extends each basin's channel to the node just before the receiver junction.",
                 "Keeps the channels consistent with basin ordering.");
  table.add_bool("print_basin_raster", false, "Prints the raster of basins and its table.",
                 "Filenames include _AllBasins");
  table.add_int("min_stream_order_to_extract_basins", 0, "Lowest stream order of the legacy ridge extraction.",
                "Legacy code only. Use run_HFR_analysis now with use_legacy_HFR set to false.");
  table.add_int("max_stream_order_to_extract_basins", 100, "Highest stream order of the legacy ridge extraction.",
                "Legacy code only. Use run_HFR_analysis now with use_legacy_HFR set to false.");
  table.add_bool("test_drainage_boundaries", true, "Not used by this program.", "Kept for older parameter files.");
  table.add_bool("only_take_largest_basin", false, "Not used by this program.", "Kept for older parameter files.");
}

void add_hilltop_keys(QelParameterTable& table)
{
  table.add_bool("extract_ridges", false, "Extracts ridges and hilltops and writes the hilltop table (_RidgeData).",
                 "Output is a csv file. If you set run_HFR_analysis to true this will also be set to true by "
                 "default");
  table.add_float("Threshold_Hilltop_Gradient", 0.4f, "0.4",
                  "Hilltop pixels remain only where their slope is below this.", "Rise over run.");
  table.add_float("Threshold_Hilltop_Curvature", 0.0f, "0.0",
                  "Hilltop pixels remain only where their curvature is below this.", "In 1/m.");
  table.add_int("Threshold_Hilltop_Contributing_Pixels", 1,
                "Hilltop pixels with more contributing pixels than this are removed.",
                "1 keeps only pixels that receive no flow.");
  table.add_int("Threshold_Distance_From_Channel", 0,
                "Hilltop pixels this close to a channel, or closer, are removed.", "In metres; 0 removes none.");
  table.add_int("Threshold_Stream_Order", 1, "Lowest stream order of the channels of the distance filter.",
                "Used with Threshold_Distance_From_Channel.");
  table.add_bool("run_HFR_analysis", false, "Extracts ridges and routes flow from every hilltop to the channels.",
                 "This switches on ridge extraction and the hillslope rasters.");
  table.add_bool("use_legacy_HFR", false, "Runs the legacy hilltop flow routing.",
                 "Legacy code only. Use run_HFR_analysis now with this set to false.");
  table.add_bool("map_hilltops_to_channels", false,
                 "Joins every hilltop to the channel segment its flow path reaches.",
                 "This switches on run_HFR_analysis and the segmented channel-steepness table.");
  table.add_bool("write_hilltops", false, "Legacy routing: prints the hilltop raster.", "Filename includes _Hilltops");
  table.add_bool("write_hilltop_curvature", false, "Legacy routing: prints the hilltop-curvature raster.",
                 "Filename includes _HFR_CHT");
  table.add_bool("write_hillslope_length", false, "Legacy routing: prints the hillslope-length raster.",
                 "Filename includes _HFR_LH");
  table.add_bool("write_hillslope_gradient", false, "Legacy routing: prints the hillslope-gradient raster.",
                 "Filename includes _HFR_SLP");
  table.add_bool("write_hillslope_relief", false, "Legacy routing: prints the hillslope-relief raster.",
                 "Filename includes _HFR_Relief");
  table.add_bool("print_hillslope_traces", false, "Prints the flow path of the hilltops to a csv.",
                 "Filename includes _hillslope_traces");
  table.add_int("hillslope_trace_thinning", 1, "Prints every n-th trace.", "1 prints every trace.");
  table.add_bool("hillslope_traces_basin_filter", false, "Legacy routing: keeps the traces inside the basins.",
                 "Legacy code only.");
  table.add_bool("MaskHilltopstoBasins", true, "Legacy routing: keeps hilltops inside the selected basins only.",
                 "Legacy code only.");
  table.add_bool("RemoveSteepHilltops", true,
                 "Legacy routing: keeps hilltops with slopes below Threshold_Hilltop_Gradient only.",
                 "Legacy code only.");
  table.add_bool("RemovePositiveHilltops", true, "Legacy routing: keeps hilltops with negative curvature only.",
                 "Legacy code only.");
  table.add_bool("complete_hilltop_masking", true, "Not used by this program.",
                 "Legacy code only. Use run_HFR_analysis now.");
}

void add_chi_keys(QelParameterTable& table)
{
  table.add_float("A_0", 1.0f, "1.0", "The A_0 parameter for chi computation.",
                  "Usually set to 1 so that the slope in chi-elevation space is the same as k_sn");
  table.add_float("m_over_n", 0.5f, "0.5", "The concavity index for chi calculations.",
                  "Default is 0.5 but possibly 0.45 is better.");
  table.add_int("threshold_pixels_for_chi", 0, "Contributing pixels at or below which a node gets no chi value.",
                "At most threshold_contributing_pixels; channel nodes without chi are left out of the segments.");
  table.add_bool("print_chi_data_maps", false, "Prints a simple table of chi along the channels.",
                 "Filename includes _chi_data_map");
  table.add_bool("print_segmented_M_chi_map_to_csv", false,
                 "Segments the chi profiles and prints the segmented channel steepness to csv.",
                 "Filename includes _MChiSegmented");
  table.add_bool("print_segments", false, "Numbers the segments and prints them with the channel data.",
                 "Runs the segmentation once without Monte Carlo iterations.");
  table.add_bool("print_segments_raster", false, "Prints the raster of segment numbers.",
                 "Filename includes _Segments");
  table.add_int("n_iterations", 20, "Number of Monte Carlo iterations of the segment fitting.",
                "More iterations are slower and more stable.");
  table.add_int("minimum_segment_length", 10, "Fewest nodes in a segment.", "Shorter segments follow more noise.");
  table.add_int("maximum_segment_length", 100000, "Longest segment of the segment numbering.",
                "In metres of flow distance.");
  table.add_int("n_nodes_to_visit", 10, "Nodes visited below a junction when segments are fitted across junctions.",
                "The default is fine.");
  table.add_int("target_nodes", 80, "Length in nodes of the pieces into which channels are cut for segment fitting.",
                "See Kestrin et al 2014 JGR-ES for details. 80 is okay. 120 will take forever. 60 too short");
  table.add_int("skip", 2,
                "A parameter used in segmentation. This is the mean number of pixels skipped for each pixel "
                "selected. The actual number skipped in each iteration is uniformly distributed between 0 and "
                "2*skip. This approach is taken to constrain uncertainty in segments.",
                "The default is fine.");
  table.add_float("sigma", 20.0f, "20", "Elevation noise in metres assumed by the segment fitting.",
                  "Larger values give fewer segments.");
  table.add_bool("burn_raster_to_csv", false, "Adds the values of a raster to the segmented channel table.",
                 "The raster is named by burn_raster_prefix.");
  table.add_string("burn_raster_prefix", "NULL", "Prefix of the raster to burn, in the read path, without extension.",
                   "Used with burn_raster_to_csv.");
  table.add_string("burn_data_csv_column_header", "burned_data", "Header of the burned column.",
                   "Used with burn_raster_to_csv.");
  table.add_bool("secondary_burn_raster_to_csv", false, "Adds the values of a second raster to the same table.",
                 "Works only together with burn_raster_to_csv.");
  table.add_string("secondary_burn_raster_prefix", "NULL",
                   "Prefix of the second raster to burn, in the read path, without extension.",
                   "Used with secondary_burn_raster_to_csv.");
  table.add_string("secondary_burn_data_csv_column_header", "secondary_burned_data",
                   "Header of the second burned column.", "Used with secondary_burn_raster_to_csv.");
}

void add_ranges(QelParameterTable& table)
{
  table.require_greater_than("surface_fitting_radius", 0);
  table.require_at_least("threshold_contributing_pixels", 1);
  table.require_at_least("pruning_drainage_area", 0);
  table.require_at_least("connected_components_threshold", 1);
  table.require_at_least("StreamNetworkPadding", 0);
  table.require_at_least("search_radius_nodes", 0);
  table.require_at_least("minimum_basin_size_pixels", 0);
  table.require_at_least("maximum_basin_size_pixels", 1);
  table.require_greater_than("A_0", 0);
  table.require_at_least("n_iterations", 1);
  table.require_at_least("minimum_segment_length", 1);
  table.require_greater_than("maximum_segment_length", 0);
  table.require_at_least("n_nodes_to_visit", 0);
  table.require_at_least("target_nodes", 1);
  table.require_at_least("skip", 0);
  table.require_greater_than("sigma", 0);
  table.require_meaningful_concavity("m_over_n");
  // Counts of nodes: a channel holds at most every cell of the DEM. Each is
  // checked when an analysis that reads it is on (the basin channels are
  // extracted in every run; map_hilltops_to_channels turns on the
  // segmentation and the hilltop flow routing).
  for (const char* count : {"minimum_segment_length", "target_nodes", "skip"})
    table.require_within_grid(count, QelGridBound::Cells,
                              {"print_segmented_M_chi_map_to_csv", "map_hilltops_to_channels"});
  table.require_within_grid("n_nodes_to_visit", QelGridBound::Cells);
  table.require_within_grid("hillslope_trace_thinning", QelGridBound::Cells,
                            {"run_HFR_analysis", "map_hilltops_to_channels"});
  // Padding beyond the longer side of the DEM changes nothing more.
  table.require_within_grid("StreamNetworkPadding", QelGridBound::LongerSide);
}

// The help texts of the conditioning keys that this program words its own way.
QelConditioningKeysHelp conditioning_key_help()
{
  QelConditioningKeysHelp help;
  help.MaximumElevation = {"30000.0",
                           "All elevation values above this become nodata if remove_seas is true.",
                           "Pick a big number."};
  help.WriteHillshade = {"Write the hillshade raster.", "Filename includes _HS"};
  return help;
}
}  // namespace

QelProgramIdentity coupling_identity()
{
  return qel_program_identity(kProgramName, {
      qel_rule(),
      "|| Welcome to the coupled channel and hillslope tool!  ||",
      "|| This program has a number of options to make chi    ||",
      "|| plots and to map out slopes in chi space.           ||",
      qel_framed_line("It was developed by the QelmoTerrain team"),
      qel_framed_line("for hillslope and channel analysis"),
      qel_framed_line("of digital elevation models."),
      qel_framed_line("Contributors are listed in the documentation."),
      qel_rule(),
      "|| Citation for this code is:                          ||",
      std::string("|| ") + QelSuiteCitation,
      "|| If you use these routines please cite:              ||",
      qel_framed_line("QelmoTerrain hilltop flow routing,"),
      qel_framed_line("hillslope length and relief from topography,"),
      qel_framed_line("see the documentation for the full reference."),
      "|| and                                                 ||",
      qel_framed_line("QelmoTerrain chi segmentation,"),
      qel_framed_line("channel steepness from chi profiles,"),
      qel_framed_line("see the documentation for the full reference."),
  });
}

QelParameterTable coupling_parameters()
{
  QelParameterTable table;
  qel_add_conditioning_keys(table, conditioning_key_help());
  add_conditioning_keys(table);
  add_channel_keys(table);
  add_basin_keys(table);
  add_hilltop_keys(table);
  add_chi_keys(table);
  add_ranges(table);
  return table;
}
