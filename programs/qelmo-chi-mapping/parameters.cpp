// The parameter table of qelmo-chi-mapping: what the program says about itself
// and every key it reads, with its default, help texts and allowed range.
#include "parameters.hpp"

#include <string>

namespace
{
const char* const kProgramName = "qelmo-chi-mapping";

// ---------------------------------------------------------------------------
// The parameter table, grouped by the stage of the run that reads each key
// ---------------------------------------------------------------------------

void add_conditioning_keys(QelParameterTable& table)
{
  table.add_bool("carve_before_fill", false, "This breaches depressions before filling the DEM.",
                 "Useful in DEMs with roads or dams across valleys; it takes longer than filling alone.");
  table.add_bool("only_check_parameters", false, "This stops the run after the DEM has been read.",
                 "Use it to check the parameter file and the DEM before a long run.");
  table.add_bool("print_raster_without_seas", false, "Overwrites the raster without seas.",
                 "DANGER this will replace your existing raster with the high and low points replaced by nodata. See "
                 "the remove_seas flag");
  table.add_bool("print_d8_drainage_area_raster", false, "Prints the D8 drainage area raster.",
                 "Drainage area in m^2. Filename includes _d8_area");
}

void add_lithology_and_burn_keys(QelParameterTable& table)
{
  table.add_bool("print_litho_info", false,
                 "Reads a lithology raster, clips it to the DEM and writes the lithology counts of every basin.",
                 "The lithology raster is also burned to the chi data maps in place of burn_raster_prefix.");
  table.add_string("litho_raster", "NULL", "The prefix of the lithology raster, without extension.",
                   "An integer raster of lithology codes in the read path.");
  table.add_bool("burn_raster_to_csv", false, "Samples a raster at every point of the chi tables.",
                 "The raster is named by burn_raster_prefix and must be in the read path.");
  table.add_string("burn_raster_prefix", "NULL", "The prefix of the raster to burn, without extension.",
                   "The raster must have the DEM's georeferencing.");
  table.add_string("burn_data_csv_column_header", "burned_data", "The header of the column of burned values.",
                   "Pick a name that tells you what the raster holds, such as geology.");
  table.add_bool("secondary_burn_raster_to_csv", false, "Samples a second raster at every point of the chi tables.",
                 "Works only together with burn_raster_to_csv.");
  table.add_string("secondary_burn_raster_prefix", "NULL",
                   "The prefix of the second raster to burn, without extension.",
                   "The raster must have the DEM's georeferencing.");
  table.add_string("secondary_burn_data_csv_column_header", "secondary_burned_data",
                   "The header of the column of the second raster's values.", "Pick a name that tells you what it is.");
}

void add_network_keys(QelParameterTable& table)
{
  table.add_string("CHeads_file", "NULL", "The name of a channel heads file.",
                   "A csv file with x and y columns in UTM metres, such as the sources table of the channel "
                   "extraction tool; with or without its .csv extension.");
  table.add_int("threshold_contributing_pixels", 1000,
                "The number of contributing pixels needed to start a channel using the threshold method.",
                "This is in pixels not drainage area.");
  table.add_bool("print_stream_order_raster", false, "Prints the Strahler stream order raster.",
                 "Filename includes _SO");
  table.add_bool("print_channels_to_csv", false, "Prints the channel network to a csv file.",
                 "Filename includes _CN. Each row is a channel pixel.");
  table.add_bool("use_extended_channel_data", false,
                 "Writes the extended channel network and chi data tables with junction columns.",
                 "The extended tables add elevation and donor and receiver junctions.");
  table.add_bool("print_junction_index_raster", false, "Prints the junction index raster.", "Filename includes _JI");
  table.add_bool("print_junctions_to_csv", false, "Prints the junctions to a csv file.", "Filename includes _JN.csv");
  table.add_bool("print_sources_to_csv", false, "Prints the channel sources to csv files.",
                 "Filename includes _ATsources.csv");
  table.add_bool("print_sources_to_raster", false, "Prints the channel sources to a raster.",
                 "Filename includes _AT_CH_old");
  table.add_bool("create_network", false, "Samples the channel network into nodes at a target spacing.",
                 "The spacing is link_length. Filename includes _network_nodes.csv");
  table.add_int("link_length", 100, "The target spacing of create_network.", "In metres of flow length along the channel.");
  table.add_bool("convert_csv_to_geojson", false, "Writes every point table also as a geojson file.",
                 "Geojson files are large but open directly in a GIS.");
}

void add_basin_keys(QelParameterTable& table)
{
  table.add_int("minimum_basin_size_pixels", 5000, "The smallest basin kept, in pixels.",
                "Basins smaller than this are not analysed.");
  table.add_int("maximum_basin_size_pixels", 500000, "The largest basin kept, in pixels.",
                "A basin of exactly this size is left out.");
  table.add_bool("only_take_largest_basin", false, "Keeps only the largest basin.",
                 "Applied after the other basin selections.");
  table.add_string("BaselevelJunctions_file", "NULL", "A file of base-level junction numbers.",
                   "A plain text file of junction numbers of this run's network, separated by white space.");
  table.add_bool("get_basins_from_outlets", false, "Selects basins from the outlet points of basin_outlet_csv.",
                 "Each point is snapped to a channel of order 2 or more within search_radius_nodes.");
  table.add_string("basin_outlet_csv", "NULL", "A point table of basin outlets.",
                   "A csv file in the read path with latitude and longitude (WGS84) columns.");
  table.add_int("search_radius_nodes", 100, "The window, in pixels, for snapping outlet points to channels.",
                "Keep it small on channels that lie close together.");
  table.add_bool("test_drainage_boundaries", true, "Removes basins influenced by the edge of the DEM.",
                 "Basins draining to the edge have incorrect chi values.");
  table.add_bool("remove_basins_by_outlet_elevation", false,
                 "Keeps only basins whose outlet lies in an elevation window.",
                 "The window is lower_outlet_elevation_threshold to upper_outlet_elevation_threshold.");
  table.add_float("lower_outlet_elevation_threshold", 0.0f, "0", "The lower bound of the outlet elevation window.",
                  "In metres.");
  table.add_float("upper_outlet_elevation_threshold", 25.0f, "25", "The upper bound of the outlet elevation window.",
                  "In metres.");
  table.add_bool("find_complete_basins_in_window", true,
                 "Keeps basins within the size window that hold no nodata, and drops nested ones.",
                 "The window is minimum_basin_size_pixels to maximum_basin_size_pixels.");
  table.add_bool("find_largest_complete_basins", false, "Keeps the largest basins that hold no nodata.",
                 "Used when find_complete_basins_in_window is false.");
  table.add_bool("force_all_basins", false, "Analyses every base-level junction of the network as a basin.",
                 "The other basin selections are not applied, except only_take_largest_basin and the "
                 "elevation window.");
}

void add_chi_keys(QelParameterTable& table)
{
  table.add_float("A_0", 1.0f, "1", "The reference drainage area of the chi transform.",
                  "In m^2. 1 makes M_chi equal to the channel steepness index k_sn.");
  table.add_float("m_over_n", 0.5f, "0.5", "The concavity index m/n of the chi transform.",
                  "Default is 0.5 but possibly 0.45 is better as Tolvey and Brannel suggest 0.5 leads to unrealistic "
                  "behaviour in landscape evolution models.");
  table.add_int("threshold_pixels_for_chi", 0, "Contributing pixels at or below which a node gets no chi value.",
                "Cannot be larger than threshold_contributing_pixels.");
  table.add_bool("use_precipitation_raster_for_chi", false,
                 "Computes chi from accumulated precipitation (discharge) instead of drainage area.",
                 "The precipitation raster is precipitation_fname.");
  table.add_string("precipitation_fname", "NULL", "The prefix of the precipitation raster, without extension.",
                   "It must have the DEM's dimensions, origin and cell size.");
  table.add_bool("print_discharge_raster", false, "Prints the discharge raster.", "Filename includes _Q");
  table.add_bool("print_chi_no_discharge", false, "With precipitation, also prints chi computed from drainage area.",
                 "Filename includes _chi_coord");
  table.add_bool("print_chi_coordinate_raster", false, "Prints the chi coordinate raster.",
                 "Filename includes _chi_coord");
  table.add_bool("mask_chi_coordinate_raster_with_basins", false, "Limits the chi coordinate raster to the basins.",
                 "Filename includes _Maskedchi. Needs print_chi_coordinate_raster.");
  table.add_bool("print_simple_chi_map_to_csv", false, "Prints the chi coordinate of every channel pixel to csv.",
                 "Filename includes _chi_coord.csv");
  table.add_bool("print_simple_chi_map_with_basins_to_csv", false, "The same table with basin junction numbers.",
                 "Filename is the read fname followed by _chi_coord_basins.csv");
}

void add_segmentation_keys(QelParameterTable& table)
{
  table.add_int("n_iterations", 20, "The number of Monte Carlo iterations of segment fitting.",
                "More iterations give smoother M_chi but take longer.");
  table.add_int("minimum_segment_length", 10, "The fewest nodes in a segment.",
                "Short segments follow noise; long ones miss knickpoints.");
  table.add_int("maximum_segment_length", 100000, "The most nodes in a segment.",
                "Used when segments are numbered.");
  table.add_int("n_nodes_to_visit", 10, "Nodes visited below a junction when segments are fitted across junctions.",
                "Lets a tributary's segments see its confluence.");
  table.add_int("target_nodes", 80,
                "The length, in nodes, of the chunks into which channels are cut for segment fitting.",
                "See Kestrin et al 2014 JGR-ES for details. 80 is okay. 120 will take forever. 60 too short");
  table.add_int("skip", 2,
                "A parameter used in segmentation. This is the mean number of pixels skipped for each pixel selected. "
                "The actual number skipped in each iteration is uniformly distributed between 0 and 2*skip. This "
                "approach is taken to constrain uncertainty in segments.",
                "0 fits every node; 2 is a good compromise.");
  table.add_float("sigma", 20.0f, "20", "The elevation noise, in metres, assumed by segment fitting.",
                  "Larger values give fewer segments.");
  table.add_bool("print_segmented_M_chi_map_to_csv", false,
                 "Segments the chi profiles and prints the segmented channel steepness table.",
                 "Filename includes _MChiSegmented.csv");
  table.add_bool("print_basic_M_chi_map_to_csv", false,
                 "Prints channel steepness from a moving regression, without segmentation.",
                 "Filename includes _MChiBasic.csv");
  table.add_int("basic_Mchi_regression_nodes", 11, "The nodes of the moving regression window.",
                "Must be odd; an even number is raised by one.");
  table.add_bool("extend_channel_to_node_before_receiver_junction", true,
                 "The channels and basins end at the node just above the receiver junction.",
                 "False ends them at the selected junction's own node.");
  table.add_bool("print_chi_data_maps", false, "Prints the chi data table.", "Filename includes _chi_data_map.csv");
  table.add_bool("print_basin_raster", false, "Prints the raster of basin junction numbers.",
                 "Filename includes _AllBasins");
  table.add_bool("print_source_keys", false, "Prints the table of source keys.", "Filename includes _SourceKeys.csv");
  table.add_bool("print_baselevel_keys", false, "Prints the table of base-level keys.",
                 "Filename includes _BaselevelKeys.csv");
  table.add_bool("print_segments", false, "Numbers the segments of the segmented profiles.",
                 "Segmentation then runs one iteration without skipping. Needs print_segmented_M_chi_map_to_csv.");
  table.add_bool("print_segments_raster", false, "Prints the raster of segment numbers.",
                 "Filename includes _Segments. Needs print_segments.");
  table.add_bool("check_chi_maps", false, "Prints a check table of the chi data.", "Filename includes _checkchi.csv");
}

void add_concavity_keys(QelParameterTable& table)
{
  table.add_bool("estimate_best_fit_movern", false, "The master switch of the full concavity analysis.",
                 "Switches on the basins, chi maps, collinearity, disorder and slope-area tests. Takes a VERY long "
                 "time.");
  table.add_bool("estimate_best_fit_movern_no_bootstrap", false,
                 "The master switch of the concavity analysis without the bootstrap method.",
                 "Switches on the basins, chi maps, disorder and slope-area tests.");
  table.add_int("n_movern", 8, "The number of m/n values tried.", "start_movern + i * delta_movern, i from 0.");
  table.add_float("start_movern", 0.1f, "0.1", "The first m/n value tried.", "Usually 0.1.");
  table.add_float("delta_movern", 0.1f, "0.1", "The step between m/n values.", "0.05 gives a finer sweep.");
  table.add_bool("only_use_mainstem_as_reference", true, "Compares tributaries with the main stem only.",
                 "False compares every channel with every other.");
  table.add_bool("calculate_MLE_collinearity", false, "Collinearity likelihood of every basin for every m/n.",
                 "Filename includes _movernstats");
  table.add_float("collinearity_MLE_sigma", 1000.0f, "1000", "The uncertainty of the collinearity likelihood.",
                  "Only relative values of the likelihood matter.");
  table.add_bool("print_profiles_fxn_movern_csv", false, "Prints the chi profiles for every m/n.",
                 "Filename includes _movern.csv");
  table.add_bool("calculate_MLE_collinearity_with_points", false, "The collinearity test on points of the profiles.",
                 "Filename includes _point_movernstats");
  table.add_bool("calculate_MLE_collinearity_with_points_MC", false,
                 "The collinearity test by Monte Carlo sampling of points.", "Filename includes _MCpoint");
  table.add_int("MC_point_fractions", 5, "The number of sampling fractions of the Monte Carlo points test.",
                "Fractions run up to max_MC_point_fraction.");
  table.add_int("MC_point_iterations", 1000, "The iterations of the Monte Carlo points test.",
                "More iterations give steadier statistics.");
  table.add_float("max_MC_point_fraction", 0.5f, "0.5", "The largest sampling fraction of the Monte Carlo points test.",
                  "Between 0 and 1.");
  table.add_bool("movern_residuals_test", false, "The residuals test of m/n.", "Experimental.");
  table.add_bool("movern_disorder_test", false, "The disorder test of m/n.",
                 "Filename includes _disorder_basinstats.csv");
  table.add_bool("disorder_use_uncert", false, "The disorder test with its uncertainty.",
                 "Filename includes _fullstats_disorder_uncert.csv");
  table.add_bool("MCMC_movern_analysis", false, "A Markov-chain Monte Carlo search of m/n.",
                 "Experimental and slow.");
  table.add_float("MCMC_movern_minimum", 0.05f, "0.05", "The lower bound of the Markov-chain search.",
                  "Above 0.");
  table.add_float("MCMC_movern_maximum", 1.5f, "1.5", "The upper bound of the Markov-chain search.", "Below 2.");
  table.add_float("MCMC_chain_links", 5000.0f, "5000", "The length of the Markov chain.",
                  "A whole number; a fraction is dropped.");
}

void add_slope_area_keys(QelParameterTable& table)
{
  table.add_bool("print_slope_area_data", false, "Computes and prints slope-area data.",
                 "Filenames include _SAvertical.csv and _SAbinned.csv");
  table.add_float("SA_vertical_interval", 20.0f, "20",
                  "The vertical drop, in metres, over which channel slope is measured.",
                  "Larger than the DEM's vertical noise.");
  table.add_float("log_A_bin_width", 0.1f, "0.1", "The width of the bins of log10 drainage area.", "0.1 is fine.");
  table.add_bool("segment_slope_area_data", false, "Segments the binned slope-area data of the main stem.",
                 "Filename includes _SAsegmented.csv");
  table.add_int("slope_area_minimum_segment_length", 3, "The fewest bins in a slope-area segment.", "At least 3.");
  table.add_bool("bootstrap_SA_data", false, "Bootstraps the slope-area data.", "Filename includes _SABootstrap.csv");
  table.add_int("N_SA_bootstrap_iterations", 1000, "The bootstrap iterations.", "More iterations take longer.");
  table.add_float("SA_bootstrap_retain_node_prbability", 0.5f, "0.5",
                  "The probability of keeping a point in a bootstrap iteration.", "Between 0 and 1.");
}

void add_knickpoint_keys(QelParameterTable& table)
{
  table.add_bool("ksn_knickpoint_analysis", false, "Detects knickpoints in the channel steepness profiles.",
                 "Also prints the hillshade and the basin raster.");
  table.add_int("force_skip_knickpoint_analysis", 2, "The skip of the segmentation run for knickpoints.",
                "As skip.");
  table.add_int("force_n_iteration_knickpoint_analysis", 20, "The iterations of the segmentation run for knickpoints.",
                "As n_iterations.");
  table.add_float("force_A0_knickpoint_analysis", 1.0f, "1",
                  "The A_0 of the chi coordinate of the knickpoint and channel concavity index analyses.",
                  "1 gives M_chi as k_sn.");
  table.add_float("MZS_threshold", 0.5f, "0.5", "The modified z-score threshold of knickpoint extraction.",
                  "Lower values keep more knickpoints.");
  table.add_float("TVD_lambda", -1.0f, "-1", "The lambda of the total variation denoising of M_chi.",
                  "A negative value is chosen from m/n.");
  table.add_float("TVD_lambda_bchi", 10000.0f, "10000", "A lambda of total variation denoising of b_chi.",
                  "No analysis reads it.");
  table.add_int("kp_node_combining", 10,
                "The window, in nodes, for combining neighbouring changes of channel steepness into one knickpoint.",
                "Larger values merge more.");
  table.add_int("stepped_combining_window", 10, "Passed to the knickpoint detection, which makes no use of it.",
                "No output depends on it.");
  table.add_int("window_stepped_kp_detection", 100, "The window, in nodes, of stepped-knickpoint detection.",
                "Larger than the longest step.");
  table.add_float("std_dev_coeff_stepped_kp", 4.0f, "4",
                  "The multiple of the standard deviation that marks a stepped knickpoint.", "Higher is stricter.");
  table.add_bool("calculate_NCI", false, "Computes the channel concavity index of the longest channel of each basin.",
                 "Filename includes _nci.csv");
}

// Counts, windows, thresholds and widths that only make sense above a bound;
// a value outside it stops the run when the parameters are read.
void add_parameter_ranges(QelParameterTable& table)
{
  table.require_at_least("threshold_contributing_pixels", 1);
  table.require_at_least("threshold_pixels_for_chi", 0);
  table.require_at_least("link_length", 1);
  table.require_at_least("search_radius_nodes", 0);
  table.require_greater_than("A_0", 0);
  table.require_greater_than("force_A0_knickpoint_analysis", 0);
  for (const char* count : {"n_iterations", "minimum_segment_length", "maximum_segment_length", "target_nodes",
                            "basic_Mchi_regression_nodes", "slope_area_minimum_segment_length",
                            "N_SA_bootstrap_iterations", "n_movern", "MC_point_fractions", "MC_point_iterations",
                            "force_n_iteration_knickpoint_analysis"})
    table.require_at_least(count, 1);
  for (const char* count : {"skip", "n_nodes_to_visit", "force_skip_knickpoint_analysis"})
    table.require_at_least(count, 0);
  for (const char* width : {"sigma", "SA_vertical_interval", "log_A_bin_width", "collinearity_MLE_sigma"})
    table.require_greater_than(width, 0);
  table.require_at_least("SA_bootstrap_retain_node_prbability", 0);
  // Counts of nodes and windows along channels: a channel holds at most
  // every cell of the DEM. Each is checked when an analysis that reads it is on.
  const std::vector<std::string> segmentation = {"print_segmented_M_chi_map_to_csv", "ksn_knickpoint_analysis"};
  for (const char* count : {"minimum_segment_length", "target_nodes"})
    table.require_within_grid(count, QelGridBound::Cells, segmentation);
  table.require_within_grid("skip", QelGridBound::Cells, {"print_segmented_M_chi_map_to_csv"});
  table.require_within_grid("n_nodes_to_visit", QelGridBound::Cells,
                            {"print_segmented_M_chi_map_to_csv", "print_basic_M_chi_map_to_csv",
                             "calculate_MLE_collinearity", "calculate_MLE_collinearity_with_points_MC",
                             "print_profiles_fxn_movern_csv", "print_slope_area_data", "print_source_keys",
                             "print_baselevel_keys", "print_basin_raster", "MCMC_movern_analysis",
                             "print_chi_data_maps", "ksn_knickpoint_analysis", "movern_residuals_test",
                             "movern_disorder_test", "estimate_best_fit_movern", "calculate_NCI"});
  table.require_within_grid("basic_Mchi_regression_nodes", QelGridBound::Cells, {"print_basic_M_chi_map_to_csv"});
  table.require_within_grid("slope_area_minimum_segment_length", QelGridBound::Cells, {"print_slope_area_data"});
  for (const char* count : {"force_skip_knickpoint_analysis", "kp_node_combining", "stepped_combining_window"})
    table.require_within_grid(count, QelGridBound::Cells, {"ksn_knickpoint_analysis"});
  // The m/n sweep: values that advance from a non-negative start; its last
  // value is checked against the DEM with the sweep.
  table.require_meaningful_concavity("m_over_n");
  table.require_meaningful_concavity("start_movern");
  table.require_greater_than("delta_movern", 0);
}

// The help texts of the conditioning keys that this program words its own way.
QelConditioningKeysHelp conditioning_key_help()
{
  QelConditioningKeysHelp help;
  help.MinimumElevation = {"0", "All elevation values below this become nodata if remove_seas is true.", "Usually 0."};
  help.WriteHillshade = {"Prints the hillshade raster of the DEM.",
                         "You need this for a lot of our plotting routines. Filename includes _hs"};
  return help;
}
}  // namespace

QelProgramIdentity chi_mapping_identity()
{
  return qel_program_identity(kProgramName, {
      qel_rule(),
      "|| Welcome to the chi mapping tool!                    ||",
      "|| This program has a number of options to make chi    ||",
      "|| plots and to map out slopes in chi space.           ||",
      qel_framed_line("This program was developed by the QelmoTerrain"),
      qel_framed_line("project team, with contributions from the"),
      qel_framed_line("terrain-analysis groups that use it."),
      qel_framed_line("Questions and reports: see the documentation."),
      qel_framed_line("Thanks to everyone who tested it on real DEMs."),
      qel_rule(),
      "|| Citation for this code is:                          ||",
      std::string("|| ") + QelSuiteCitation,
      "|| If you use the k_sn routines please cite:           ||",
      qel_framed_line("QelmoTerrain channel-steepness methods, see docs"),
      "|| If you use the concavity routines please cite:      ||",
      qel_framed_line("QelmoTerrain concavity methods, see docs"),
      "|| If you use the knickpoint routines please cite:     ||",
      qel_framed_line("QelmoTerrain knickpoint methods, see docs"),
  });
}

QelParameterTable chi_mapping_parameters()
{
  QelParameterTable table;
  qel_add_conditioning_keys(table, conditioning_key_help());
  add_conditioning_keys(table);
  add_lithology_and_burn_keys(table);
  add_network_keys(table);
  add_basin_keys(table);
  add_chi_keys(table);
  add_segmentation_keys(table);
  add_concavity_keys(table);
  add_slope_area_keys(table);
  add_knickpoint_keys(table);
  add_parameter_ranges(table);
  return table;
}

QelStartupVariations chi_mapping_variations()
{
  QelStartupVariations variations;
  variations.FillWriteMessage = "Let me print the fill raster for you.";
  variations.HillshadeWriteMessage = "Let me print the hillshade for you. ";
  // The file names follow the fix-ups of the switches.
  variations.FileNamesAfterHelp = true;
  return variations;
}
