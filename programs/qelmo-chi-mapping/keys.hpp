// The keys that only qelmo-chi-mapping reads, each with its default, its range and
// its help texts.

#ifndef CHI_MAPPING_KEYS_HPP
#define CHI_MAPPING_KEYS_HPP

#include "app/QelSharedKeys.hpp"

namespace chi_mapping_keys
{
// The shared keys read as this program's own.
using namespace qel_keys;


// The keys are inline constants, so every source file that includes this header shares one object
// per key; a plain namespace constant would give each file its own copy. The quoted name repeats
// the identifier in each declaration, and the two have to be changed together.
inline const QelBoolKey print_litho_info = QelBoolKey(
    "print_litho_info", false,
    "Reads a lithology raster, clips it to the DEM and writes the lithology counts of every basin.",
    "The lithology raster is also burned to the chi data maps in place of burn_raster_prefix.");

// The default is the four-letter text NULL, an ordinary string and not a null pointer, so code
// that tests for an unset prefix has to compare text.
inline const QelStringKey litho_raster = QelStringKey(
    "litho_raster", "NULL",
    "The prefix of the lithology raster, without extension.",
    "An integer raster of lithology codes in the read path.");

inline const QelBoolKey create_network = QelBoolKey(
    "create_network", false,
    "Samples the channel network into nodes at a target spacing.",
    "The spacing is link_length. Filename includes _network_nodes.csv");

// The range check is chained onto the temporary key and the result initialises the constant, so a
// limit has to be part of this declaration; it can't be added to the const object later. The bound
// of 1 rules out a zero or negative spacing, with which sampling along a channel could not
// advance.
inline const QelIntKey link_length = QelIntKey(
    "link_length", 100,
    "The target spacing of create_network.",
    "In metres of flow length along the channel.")
    .at_least(1);

inline const QelBoolKey remove_basins_by_outlet_elevation = QelBoolKey(
    "remove_basins_by_outlet_elevation", false,
    "Keeps only basins whose outlet lies in an elevation window.",
    "The window is lower_outlet_elevation_threshold to upper_outlet_elevation_threshold.");

// A float key gives its default twice, as a number and as text, and both have to change together.
// The check refuses only NaN and infinities: negative elevations are legitimate, since outlets can
// lie below the vertical datum, so a lower bound of 0 would be wrong here.
inline const QelFloatKey lower_outlet_elevation_threshold = QelFloatKey(
    "lower_outlet_elevation_threshold", 0.0f, "0",
    "The lower bound of the outlet elevation window.",
    "In metres.")
    .finite();

// With both defaults the window runs from 0 to 25 m, which suits outlets near sea level; a DEM of
// high ground needs both keys set.
inline const QelFloatKey upper_outlet_elevation_threshold = QelFloatKey(
    "upper_outlet_elevation_threshold", 25.0f, "25",
    "The upper bound of the outlet elevation window.",
    "In metres.")
    .finite();

// This selection is on by default, unlike the other basin switches declared beside it. Changing
// the default would alter which basins a run without any basin keys analyses.
inline const QelBoolKey find_complete_basins_in_window = QelBoolKey(
    "find_complete_basins_in_window", true,
    "Keeps basins within the size window whose junctions drain no cell on the DEM's edge or beside nodata, and "
    "drops nested ones.",
    "The window is minimum_basin_size_pixels to maximum_basin_size_pixels. A basin is dropped when a cell "
    "draining to its junction lies on the DEM's outer rows or columns or beside nodata; the reach from the "
    "junction down to the basin's outlet, and the cells draining to it, are not tested.");

// Setting this key alone has no effect, because find_complete_basins_in_window defaults to true;
// that key has to be set to false as well.
inline const QelBoolKey find_largest_complete_basins = QelBoolKey(
    "find_largest_complete_basins", false,
    "Keeps the largest basins whose junctions drain no cell on the DEM's edge or beside nodata.",
    "Used when find_complete_basins_in_window is false.");

inline const QelBoolKey force_all_basins = QelBoolKey(
    "force_all_basins", false,
    "Analyses every base-level junction of the network as a basin.",
    "The other basin selections are not applied, except only_take_largest_basin and the elevation window.");

// Switching this on calls for precipitation_fname too, whose default names no real raster.
inline const QelBoolKey use_precipitation_raster_for_chi = QelBoolKey(
    "use_precipitation_raster_for_chi", false,
    "Computes chi from accumulated precipitation (discharge) instead of drainage area.",
    "The precipitation raster is precipitation_fname.");

inline const QelStringKey precipitation_fname = QelStringKey(
    "precipitation_fname", "NULL",
    "The prefix of the precipitation raster, without extension.",
    "It must have the DEM's dimensions, origin and cell size.");

inline const QelBoolKey print_discharge_raster = QelBoolKey(
    "print_discharge_raster", false,
    "Prints the discharge raster.",
    "Filename includes _Q");

// Three switches work together here: use_precipitation_raster_for_chi, print_chi_coordinate_raster
// and this one. With this one alone the run has no second chi raster to print.
inline const QelBoolKey print_chi_no_discharge = QelBoolKey(
    "print_chi_no_discharge", false,
    "With precipitation, also prints chi computed from drainage area.",
    "Filename includes _chi_coord; written only with print_chi_coordinate_raster.");

inline const QelBoolKey print_chi_coordinate_raster = QelBoolKey(
    "print_chi_coordinate_raster", false,
    "Prints the chi coordinate raster.",
    "Filename includes _chi_coord");

inline const QelBoolKey mask_chi_coordinate_raster_with_basins = QelBoolKey(
    "mask_chi_coordinate_raster_with_basins", false,
    "Limits the chi coordinate raster to the basins.",
    "Filename includes _Maskedchi. Needs print_chi_coordinate_raster.");

inline const QelBoolKey print_simple_chi_map_to_csv = QelBoolKey(
    "print_simple_chi_map_to_csv", false,
    "Prints the chi coordinate of every channel pixel to csv.",
    "Filename includes _chi_coord.csv");

inline const QelBoolKey print_simple_chi_map_with_basins_to_csv = QelBoolKey(
    "print_simple_chi_map_with_basins_to_csv", false,
    "The same table with basin junction numbers.",
    "Filename is the read fname followed by _chi_coord_basins.csv");

inline const QelBoolKey print_basic_M_chi_map_to_csv = QelBoolKey(
    "print_basic_M_chi_map_to_csv", false,
    "Prints channel steepness from a moving regression, without segmentation.",
    "Filename includes _MChiBasic.csv");

// An odd count gives the window a centre node with equal numbers on both sides: the default 11 is
// the node itself and 5 on either side, and a given 10 acts as 11. The upper limit comes from the
// grid, so it differs between DEMs and can't be written as a constant.
inline const QelIntKey basic_Mchi_regression_nodes = QelIntKey(
    "basic_Mchi_regression_nodes", 11,
    "The nodes of the moving regression window.",
    "Must be odd; an even number is raised by one.")
    .at_least(1)
    .within_grid(QelGridBound::Cells);

inline const QelBoolKey print_source_keys = QelBoolKey(
    "print_source_keys", false,
    "Prints the table of source keys.",
    "Filename includes _SourceKeys.csv");

inline const QelBoolKey print_baselevel_keys = QelBoolKey(
    "print_baselevel_keys", false,
    "Prints the table of base-level keys.",
    "Filename includes _BaselevelKeys.csv");

inline const QelBoolKey check_chi_maps = QelBoolKey(
    "check_chi_maps", false,
    "Prints a check table of the chi data.",
    "Filename includes _checkchi.csv");

inline const QelBoolKey estimate_best_fit_movern = QelBoolKey(
    "estimate_best_fit_movern", false,
    "The master switch of the full concavity analysis.",
    "Switches on the basins, chi maps, collinearity, disorder and slope-area tests. Takes a VERY long time.");

inline const QelBoolKey estimate_best_fit_movern_no_bootstrap = QelBoolKey(
    "estimate_best_fit_movern_no_bootstrap", false,
    "The master switch of the concavity analysis without the bootstrap method.",
    "Switches on the basins, chi maps, disorder and slope-area tests.");

// The count includes the starting value, so the last m/n is start_movern + (n_movern - 1) *
// delta_movern. The defaults try 0.1, 0.2 and so on to 0.1 + 7 * 0.1 = 0.8.
inline const QelIntKey n_movern = QelIntKey(
    "n_movern", 8,
    "The number of m/n values tried.",
    "start_movern + i * delta_movern, i from 0.")
    .at_least(1);

// The concavity check looks at the first value only. The end of the sweep also depends on n_movern
// and delta_movern, so look at all three when changing one. The long literal is the float nearest
// to 0.1, the same value as the text beside it.
inline const QelFloatKey start_movern = QelFloatKey(
    "start_movern", 0.100000001f, "0.1",
    "The first m/n value tried.",
    "Usually 0.1.")
    .meaningful_concavity();

inline const QelFloatKey delta_movern = QelFloatKey(
    "delta_movern", 0.100000001f, "0.1",
    "The step between m/n values.",
    "0.05 gives a finer sweep.")
    .greater_than(0);

inline const QelBoolKey only_use_mainstem_as_reference = QelBoolKey(
    "only_use_mainstem_as_reference", true,
    "Compares tributaries with the main stem only.",
    "False compares every channel with every other.");

inline const QelBoolKey calculate_MLE_collinearity = QelBoolKey(
    "calculate_MLE_collinearity", false,
    "Collinearity likelihood of every basin for every m/n.",
    "Filename includes _movernstats");

// Zero is excluded because a likelihood has no scale without some uncertainty. Likelihoods can be
// compared only between runs that used the same value.
inline const QelFloatKey collinearity_MLE_sigma = QelFloatKey(
    "collinearity_MLE_sigma", 1000.0f, "1000",
    "The uncertainty of the collinearity likelihood.",
    "Only relative values of the likelihood matter.")
    .greater_than(0);

inline const QelBoolKey print_profiles_fxn_movern_csv = QelBoolKey(
    "print_profiles_fxn_movern_csv", false,
    "Prints the chi profiles for every m/n.",
    "Filename includes _movern.csv");

inline const QelBoolKey calculate_MLE_collinearity_with_points = QelBoolKey(
    "calculate_MLE_collinearity_with_points", false,
    "The collinearity test on points of the profiles.",
    "Filename includes _point_movernstats");

inline const QelBoolKey calculate_MLE_collinearity_with_points_MC = QelBoolKey(
    "calculate_MLE_collinearity_with_points_MC", false,
    "The collinearity test by Monte Carlo sampling of points.",
    "Filename includes _MCpoint");

inline const QelIntKey MC_point_fractions = QelIntKey(
    "MC_point_fractions", 5,
    "The number of sampling fractions of the Monte Carlo points test.",
    "Fractions run up to max_MC_point_fraction.")
    .at_least(1);

inline const QelIntKey MC_point_iterations = QelIntKey(
    "MC_point_iterations", 1000,
    "The iterations of the Monte Carlo points test.",
    "More iterations give steadier statistics.")
    .at_least(1);

// Zero is excluded, as it would sample no points, while 1 is allowed and takes them all.
inline const QelFloatKey max_MC_point_fraction = QelFloatKey(
    "max_MC_point_fraction", 0.5f, "0.5",
    "The largest sampling fraction of the Monte Carlo points test.",
    "Between 0 and 1.")
    .greater_than(0)
    .at_most(1);

inline const QelBoolKey movern_residuals_test = QelBoolKey(
    "movern_residuals_test", false,
    "The residuals test of m/n.",
    "Experimental.");

inline const QelBoolKey movern_disorder_test = QelBoolKey(
    "movern_disorder_test", false,
    "The disorder test of m/n.",
    "Filename includes _disorder_basinstats.csv");

inline const QelBoolKey disorder_use_uncert = QelBoolKey(
    "disorder_use_uncert", false,
    "The disorder test with its uncertainty.",
    "Filename includes _fullstats_disorder_uncert.csv");

inline const QelBoolKey MCMC_movern_analysis = QelBoolKey(
    "MCMC_movern_analysis", false,
    "A Markov-chain Monte Carlo search of m/n.",
    "Experimental and slow.");

// The strict bound above 0 is added to the concavity check that the other m/n keys use alone. With
// the default maximum the search covers 0.05 to 1.5.
inline const QelFloatKey MCMC_movern_minimum = QelFloatKey(
    "MCMC_movern_minimum", 0.0500000007f, "0.05",
    "The lower bound of the Markov-chain search.",
    "Above 0.")
    .meaningful_concavity()
    .greater_than(0);

inline const QelFloatKey MCMC_movern_maximum = QelFloatKey(
    "MCMC_movern_maximum", 1.5f, "1.5",
    "The upper bound of the Markov-chain search.",
    "Below 2.")
    .meaningful_concavity();

// The count is held as a float, hence the whole-number check: 5000.5 is refused. Just below 2^31
// floats lie 128 apart, so the largest int, 2147483647, would round up to 2147483648 and overflow
// on conversion; the limit is 2^31 - 128. Above 16777216 a float can't hold every whole number, so
// 16777217 becomes 16777216.
inline const QelFloatKey MCMC_chain_links = QelFloatKey(
    "MCMC_chain_links", 5000.0f, "5000",
    "The length of the Markov chain.",
    "Each link is one proposed m/n.")
    .whole_number()
    .at_least(1)
    // The largest float that an int holds.
    .at_most(2147483520);

inline const QelBoolKey print_slope_area_data = QelBoolKey(
    "print_slope_area_data", false,
    "Computes and prints slope-area data.",
    "Filenames include _SAvertical.csv and _SAbinned.csv");

// The width is in log10 units, so bins cover equal ratios of area, not equal areas. At 0.1 each
// bin spans a factor of about 1.26 and ten bins make one decade.
inline const QelFloatKey log_A_bin_width = QelFloatKey(
    "log_A_bin_width", 0.100000001f, "0.1",
    "The width of the bins of log10 drainage area.",
    "0.1 is fine.")
    .greater_than(0);

inline const QelBoolKey segment_slope_area_data = QelBoolKey(
    "segment_slope_area_data", false,
    "Segments the binned slope-area data of the main stem.",
    "Filename includes _SAsegmented.csv");

// The length caps how many segments a profile can have: with the default 3, nine bins hold at most
// three segments.
inline const QelIntKey slope_area_minimum_segment_length = QelIntKey(
    "slope_area_minimum_segment_length", 3,
    "The fewest bins in a slope-area segment.",
    "At least 3.")
    .at_least(1)
    .within_grid(QelGridBound::Cells);

inline const QelBoolKey bootstrap_SA_data = QelBoolKey(
    "bootstrap_SA_data", false,
    "Bootstraps the slope-area data.",
    "Filename includes _SABootstrap.csv");

inline const QelIntKey N_SA_bootstrap_iterations = QelIntKey(
    "N_SA_bootstrap_iterations", 1000,
    "The bootstrap iterations.",
    "More iterations take longer.")
    .at_least(1);

// Both ends are allowed: 0 keeps no point and 1 keeps every point, which makes all iterations
// alike. The quoted spelling is the key's name in parameter files, so altering it would stop
// existing files from setting this value.
inline const QelFloatKey SA_bootstrap_retain_node_prbability = QelFloatKey(
    "SA_bootstrap_retain_node_prbability", 0.5f, "0.5",
    "The probability of keeping a point in a bootstrap iteration.",
    "Between 0 and 1.")
    .at_least(0)
    .at_most(1);

inline const QelBoolKey ksn_knickpoint_analysis = QelBoolKey(
    "ksn_knickpoint_analysis", false,
    "Detects knickpoints in the channel steepness profiles.",
    "Also prints the hillshade and the basin raster.");

// Zero is a valid skip, meaning no nodes are passed over, so the bound starts at 0 and not at 1.
inline const QelIntKey force_skip_knickpoint_analysis = QelIntKey(
    "force_skip_knickpoint_analysis", 2,
    "The skip of the segmentation run for knickpoints.",
    "As skip.")
    .at_least(0)
    .within_grid(QelGridBound::Cells);

inline const QelIntKey force_n_iteration_knickpoint_analysis = QelIntKey(
    "force_n_iteration_knickpoint_analysis", 20,
    "The iterations of the segmentation run for knickpoints.",
    "As n_iterations.")
    .at_least(1);

// Chi integrates (A_0 / A)^(m/n) along the channel, so the steepness k_sn equals M_chi times
// A_0^(m/n). At A_0 = 1 that factor is 1 for any m/n; at A_0 = 1000 and m/n = 0.5 it would be
// about 31.6, and thresholds tuned on k_sn would no longer fit.
inline const QelFloatKey force_A0_knickpoint_analysis = QelFloatKey(
    "force_A0_knickpoint_analysis", 1.0f, "1",
    "The A_0 of the chi coordinate of the knickpoint and channel concavity index analyses.",
    "1 gives M_chi as k_sn.")
    .greater_than(0)
    .within_grid(QelGridBound::ReferenceArea);

// A modified z-score has no units, so the threshold needs no rescaling when steepness values are
// larger or smaller overall.
inline const QelFloatKey MZS_threshold = QelFloatKey(
    "MZS_threshold", 0.5f, "0.5",
    "The modified z-score threshold of knickpoint extraction.",
    "Lower values keep more knickpoints.")
    .at_least(0);

// Negative values have to pass the check, since the default -1 asks for a lambda chosen from m/n.
// Tightening the range to 0 and above would refuse the default itself.
inline const QelFloatKey TVD_lambda = QelFloatKey(
    "TVD_lambda", -1.0f, "-1",
    "The lambda of the total variation denoising of M_chi.",
    "A negative value is chosen from m/n.")
    .finite();

inline const QelFloatKey TVD_lambda_bchi = QelFloatKey(
    "TVD_lambda_bchi", 10000.0f, "10000",
    "A lambda of total variation denoising of b_chi.",
    "No analysis reads it.")
    .finite();

// Zero passes the check here, whereas window_stepped_kp_detection starts at 1.
inline const QelIntKey kp_node_combining = QelIntKey(
    "kp_node_combining", 10,
    "The window, in nodes, for combining neighbouring changes of channel steepness into one knickpoint.",
    "Larger values merge more.")
    .within_grid(QelGridBound::Cells)
    .at_least(0);

inline const QelIntKey stepped_combining_window = QelIntKey(
    "stepped_combining_window", 10,
    "Passed to the knickpoint detection, which makes no use of it.",
    "No output depends on it.")
    .within_grid(QelGridBound::Cells)
    .at_least(0);

inline const QelIntKey window_stepped_kp_detection = QelIntKey(
    "window_stepped_kp_detection", 100,
    "The window, in nodes, of stepped-knickpoint detection.",
    "Larger than the longest step.")
    .at_least(1)
    .within_grid(QelGridBound::Cells);

// The cut scales with the spread of the data: at 4, a standard deviation of 0.5 m puts it at 2 m.
inline const QelFloatKey std_dev_coeff_stepped_kp = QelFloatKey(
    "std_dev_coeff_stepped_kp", 4.0f, "4",
    "The multiple of the standard deviation that marks a stepped knickpoint.",
    "Higher is stricter.")
    .at_least(0);

inline const QelBoolKey calculate_NCI = QelBoolKey(
    "calculate_NCI", false,
    "Computes the channel concavity index of the longest channel of each basin.",
    "Filename includes _nci.csv");

}  // namespace chi_mapping_keys

#endif
