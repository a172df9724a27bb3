// The parameter table of qelmo-chi-mapping: what the program says about itself
// and every key it reads, with its default, help texts and allowed range.
#include "parameters.hpp"

#include "keys.hpp"

#include <string>
#include <vector>

namespace
{
namespace keys = chi_mapping_keys;

// Handed to qel_program_identity together with the banner, so the name is spelled in one place in
// this file.
const char* const kProgramName = "qelmo-chi-mapping";

// The analyses that read the m/n sweep (start_movern, delta_movern, n_movern).
std::vector<QelKeyName> movern_sweep_readers()
{
  // Each of these six switches starts its own step in run_chi_analyses. The list is passed to
  // read_by for n_movern and start_movern, so a new analysis that steps through the sweep has to
  // be added here as well as in main. MCMC_movern_analysis is left out because it has its own
  // range keys, MCMC_movern_minimum and MCMC_movern_maximum.
  return {keys::movern_disorder_test, keys::movern_residuals_test, keys::calculate_MLE_collinearity,
          keys::calculate_MLE_collinearity_with_points, keys::calculate_MLE_collinearity_with_points_MC,
          keys::print_profiles_fxn_movern_csv};
}

}  // namespace

// Builds the name and the start-up banner that chi_mapping_main passes to QelProgramStartup before
// any setting is read, so nothing here can depend on the parameter file.
QelProgramIdentity chi_mapping_identity()
{
  // Lines written out with both bars are padded by hand to line up, so rewording one means
  // recounting its spaces; qel_framed_line takes the bare text instead. The citation line begins
  // with a std::string so that + joins text.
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

// The program's keys in their fixed order: the order of the help files.
QelParameterTable chi_mapping_parameters()
{
  // Keys from qel_keys are shared definitions, and those from keys come from chi_mapping_keys.
  // Where a shared key needs other wording or another default here, it is varied at its add call
  // with described or with_default. As the order of the calls is the order of the help, a new key
  // belongs beside its related ones, not simply at the end.
  QelParameterTable table;
  // The default is given twice, as the number 0.0f and as the text "0"; change both together or
  // the two will disagree.
  table.add(qel_keys::minimum_elevation.with_default(0.0f, "0"));
  table.add(qel_keys::maximum_elevation);
  table.add(qel_keys::min_slope_for_fill);
  table.add(qel_keys::raster_is_filled);
  table.add(qel_keys::remove_seas);
  table.add(qel_keys::print_fill_raster);
  // The file suffix in a help text such as this is plain text, not tied to the code that names the
  // file, so renaming an output means editing the text too.
  table.add(qel_keys::write_hillshade.described(
      "Prints the hillshade raster of the DEM.",
      "You need this for a lot of our plotting routines. Filename includes _hs"));
  table.add(qel_keys::carve_before_fill);
  table.add(qel_keys::only_check_parameters);
  table.add(qel_keys::print_raster_without_seas);
  table.add(qel_keys::print_d8_drainage_area_raster.described(
      "Prints the D8 drainage area raster.",
      "Drainage area in m^2. Filename includes _d8_area"));
  // This switch shares a step in main with print_basin_raster and ksn_knickpoint_analysis: any one
  // of the three being on runs write_basins_and_lithology, once.
  table.add(keys::print_litho_info);
  table.add(keys::litho_raster);
  table.add(qel_keys::burn_raster_to_csv);
  table.add(qel_keys::burn_raster_prefix);
  table.add(qel_keys::burn_data_csv_column_header);
  table.add(qel_keys::secondary_burn_raster_to_csv);
  table.add(qel_keys::secondary_burn_raster_prefix);
  table.add(qel_keys::secondary_burn_data_csv_column_header);
  // described takes two texts. The last two literals have no comma between them and so join into
  // one; a comma there would make a third argument.
  table.add(qel_keys::CHeads_file.described(
      "The name of a channel heads file.",
      "A csv file with x and y columns in UTM metres, such as the sources table of the channel extraction tool; "
      "with or without its .csv extension."));
  table.add(qel_keys::threshold_contributing_pixels);
  table.add(qel_keys::print_stream_order_raster.described(
      "Prints the Strahler stream order raster.",
      "Filename includes _SO"));
  table.add(qel_keys::print_channels_to_csv.described(
      "Prints the channel network to a csv file.",
      "Filename includes _CN. Each row is a channel pixel."));
  table.add(qel_keys::use_extended_channel_data.described(
      "Writes the extended channel network and chi data tables with junction columns.",
      "The extended tables add elevation and donor and receiver junctions."));
  table.add(qel_keys::print_junction_index_raster);
  table.add(qel_keys::print_junctions_to_csv.described(
      "Prints the junctions to a csv file.",
      "Filename includes _JN.csv"));
  table.add(qel_keys::print_sources_to_csv.described(
      "Prints the channel sources to csv files.",
      "Filename includes _ATsources.csv"));
  table.add(qel_keys::print_sources_to_raster.described(
      "Prints the channel sources to a raster.",
      "Filename includes _AT_CH_old"));
  table.add(keys::create_network);
  table.add(keys::link_length);
  table.add(qel_keys::convert_csv_to_geojson.described(
      "Writes the point tables of nodes, sources, chi and M_chi also as geojson files (not the slope-area, _nci and _ChiMap tables).",
      "Geojson files are large but open directly in a GIS."));
  table.add(qel_keys::minimum_basin_size_pixels);
  table.add(qel_keys::maximum_basin_size_pixels);
  table.add(qel_keys::only_take_largest_basin);
  // main settles this file name with choose_baselevel_junctions after the settings are read and
  // before the DEM header is. The latitude callback holds the name by reference and so sees the
  // settled value.
  table.add(qel_keys::BaselevelJunctions_file);
  table.add(qel_keys::get_basins_from_outlets);
  table.add(qel_keys::basin_outlet_csv);
  table.add(qel_keys::search_radius_nodes.with_default(100));
  table.add(qel_keys::test_drainage_boundaries);
  table.add(keys::remove_basins_by_outlet_elevation);
  table.add(keys::lower_outlet_elevation_threshold);
  table.add(keys::upper_outlet_elevation_threshold);
  table.add(keys::find_complete_basins_in_window);
  table.add(keys::find_largest_complete_basins);
  table.add(keys::force_all_basins);
  // M_chi scales as k_sn divided by A_0 to the power m/n. With m/n = 0.5, an A_0 of 1000000 m^2
  // gives M_chi = k_sn / 1000, while an A_0 of 1 leaves the two equal whatever m/n is.
  table.add(qel_keys::A_0.described(
      "The reference drainage area of the chi transform.",
      "In m^2. 1 makes M_chi equal to the channel steepness index k_sn."));
  // Used with A_0 for the main chi coordinate, and again with force_A0_knickpoint_analysis for the
  // knickpoints and the concavity index, which is why a second bound on it is set further down.
  table.add(qel_keys::m_over_n.described(
      "The concavity index m/n of the chi transform.",
      "Default is 0.5 but possibly 0.45 is better as Tolvey and Brannel suggest 0.5 leads to unrealistic "
      "behaviour in landscape evolution models."));
  table.add(qel_keys::threshold_pixels_for_chi);
  table.add(keys::use_precipitation_raster_for_chi);
  table.add(keys::precipitation_fname);
  table.add(keys::print_discharge_raster);
  table.add(keys::print_chi_no_discharge);
  table.add(keys::print_chi_coordinate_raster);
  table.add(keys::mask_chi_coordinate_raster_with_basins);
  table.add(keys::print_simple_chi_map_to_csv);
  table.add(keys::print_simple_chi_map_with_basins_to_csv);
  table.add(qel_keys::n_iterations);
  // read_by lists the switches whose analyses use the key. Keep the list in step with the code
  // when an analysis starts or stops reading it.
  table.add(qel_keys::minimum_segment_length.read_by({keys::print_segmented_M_chi_map_to_csv, keys::ksn_knickpoint_analysis}));
  table.add(qel_keys::maximum_segment_length);
  // The list is long because the channel lists are shared: main extracts them once and hands them
  // to many steps. calculate_NCI appears too, although it works on the lists from
  // longest_channels.
  table.add(qel_keys::n_nodes_to_visit.read_by({keys::print_segmented_M_chi_map_to_csv, keys::print_basic_M_chi_map_to_csv, keys::calculate_MLE_collinearity, keys::calculate_MLE_collinearity_with_points_MC, keys::print_profiles_fxn_movern_csv, keys::print_slope_area_data, keys::print_source_keys, keys::print_baselevel_keys, keys::print_basin_raster, keys::MCMC_movern_analysis, keys::print_chi_data_maps, keys::ksn_knickpoint_analysis, keys::movern_residuals_test, keys::movern_disorder_test, keys::estimate_best_fit_movern, keys::calculate_NCI}));
  table.add(qel_keys::target_nodes.read_by({keys::print_segmented_M_chi_map_to_csv, keys::ksn_knickpoint_analysis}));
  table.add(qel_keys::skip.read_by({keys::print_segmented_M_chi_map_to_csv}));
  table.add(qel_keys::sigma);
  table.add(qel_keys::print_segmented_M_chi_map_to_csv);
  table.add(keys::print_basic_M_chi_map_to_csv);
  table.add(keys::basic_Mchi_regression_nodes.read_by({keys::print_basic_M_chi_map_to_csv}));
  table.add(qel_keys::extend_channel_to_node_before_receiver_junction);
  table.add(qel_keys::print_chi_data_maps);
  table.add(qel_keys::print_basin_raster);
  table.add(keys::print_source_keys);
  table.add(keys::print_baselevel_keys);
  table.add(qel_keys::print_segments);
  table.add(qel_keys::print_segments_raster);
  table.add(keys::check_chi_maps);
  table.add(keys::estimate_best_fit_movern);
  table.add(keys::estimate_best_fit_movern_no_bootstrap);
  // Both keys take their readers from movern_sweep_readers, so the two lists cannot drift apart.
  // main calls check_movern_sweep only once the DEM header is known, since the check takes the
  // header too.
  table.add(keys::n_movern.read_by(movern_sweep_readers()));
  table.add(keys::start_movern.read_by(movern_sweep_readers()));
  table.add(keys::delta_movern);
  table.add(keys::only_use_mainstem_as_reference);
  table.add(keys::calculate_MLE_collinearity);
  table.add(keys::collinearity_MLE_sigma);
  table.add(keys::print_profiles_fxn_movern_csv);
  table.add(keys::calculate_MLE_collinearity_with_points);
  // The three collinearity switches are independent: each has its own step in main, so turning on
  // several runs them one after another on the same channels and chi.
  table.add(keys::calculate_MLE_collinearity_with_points_MC);
  table.add(keys::MC_point_fractions);
  table.add(keys::MC_point_iterations);
  table.add(keys::max_MC_point_fraction);
  table.add(keys::movern_residuals_test);
  table.add(keys::movern_disorder_test);
  table.add(keys::disorder_use_uncert);
  table.add(keys::MCMC_movern_analysis);
  table.add(keys::MCMC_movern_minimum.read_by({keys::MCMC_movern_analysis}));
  table.add(keys::MCMC_movern_maximum.read_by({keys::MCMC_movern_analysis}));
  table.add(keys::MCMC_chain_links);
  table.add(keys::print_slope_area_data);
  table.add(qel_keys::SA_vertical_interval);
  table.add(keys::log_A_bin_width);
  table.add(keys::segment_slope_area_data);
  // Separate from minimum_segment_length, which serves the chi segmentation and the knickpoints;
  // changing one leaves the other alone.
  table.add(keys::slope_area_minimum_segment_length.read_by({keys::print_slope_area_data}));
  table.add(keys::bootstrap_SA_data);
  table.add(keys::N_SA_bootstrap_iterations);
  table.add(keys::SA_bootstrap_retain_node_prbability);
  // Acts at two points of the run: it turns on the basin raster step among the chi analyses, then
  // the knickpoint step at the end, on a chi recomputed by knickpoint_chi.
  table.add(keys::ksn_knickpoint_analysis);
  table.add(keys::force_skip_knickpoint_analysis.read_by({keys::ksn_knickpoint_analysis}));
  table.add(keys::force_n_iteration_knickpoint_analysis);
  // One key serves both analyses because main calls knickpoint_chi once and gives the same raster
  // to each; a separate A_0 for either would need a second chi raster.
  table.add(keys::force_A0_knickpoint_analysis.read_by({keys::ksn_knickpoint_analysis, keys::calculate_NCI}));
  // Both recompute chi with m_over_n and their own A_0.
  table.bound_concavity_with_area(qel_keys::m_over_n, keys::force_A0_knickpoint_analysis,
                                  {keys::ksn_knickpoint_analysis, keys::calculate_NCI},
                                  "the A_0 of the knickpoint and channel concavity analyses");
  table.add(keys::MZS_threshold);
  table.add(keys::TVD_lambda);
  table.add(keys::TVD_lambda_bchi);
  table.add(keys::kp_node_combining.read_by({keys::ksn_knickpoint_analysis}));
  table.add(keys::stepped_combining_window.read_by({keys::ksn_knickpoint_analysis}));
  table.add(keys::window_stepped_kp_detection.read_by({keys::ksn_knickpoint_analysis}));
  table.add(keys::std_dev_coeff_stepped_kp);
  // Also changes the input of the knickpoints: when on, they are searched on the longest channel
  // of each basin instead of on the channels of the chi analyses.
  table.add(keys::calculate_NCI);
  return table;
}

// Sets only the fixed differences from the shared start-up. chi_mapping_main adds LatitudeNeeds to
// the returned object, because that callback captures a local variable there, and must do so
// before it builds QelProgramStartup.
QelStartupVariations chi_mapping_variations()
{
  // Fields not assigned below keep the defaults of QelStartupVariations.
  QelStartupVariations variations;
  variations.FillWriteMessage = "Let me print the fill raster for you.";
  variations.HillshadeWriteMessage = "Let me print the hillshade for you. ";
  // The file names follow the fix-ups of the switches.
  variations.FileNamesAfterHelp = true;
  return variations;
}
