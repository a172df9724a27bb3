// The keys that several programs declare, or that the shared start-up reads,
// each declared once with its default, its range and its help texts. A
// program that words a key its own way, or runs with another default, says
// so where it adds the key to its table.
#ifndef QelSharedKeys_HPP
#define QelSharedKeys_HPP

#include "app/QelParameterKey.hpp"

namespace qel_keys
{

// As inline variables the keys are one object across all sources that include this header, and
// they are initialized before any table defined later in such a source. With A_0 = 1 the
// chi-elevation slope equals k_sn; otherwise it is k_sn / A_0^m_over_n, so 1000 at a concavity of
// 0.5 divides it by about 31.6.
inline const QelFloatKey A_0 = QelFloatKey(
    "A_0", 1.0f, "1",
    "The A_0 parameter for chi computation. See the publication that introduced chi (listed in the QelmoTerrain "
    "documentation)",
    "Usually set to 1 so that the slope in chi-elevation space is the same as k_sn")
    .greater_than(0)
    .within_grid(QelGridBound::ReferenceArea);

// Junction numbers belong to one network: a list taken from a run with another
// threshold_contributing_pixels can point at different junctions. The default "NULL" is one of the
// texts that qel_names_no_file takes as unset.
inline const QelStringKey BaselevelJunctions_file = QelStringKey(
    "BaselevelJunctions_file", "NULL",
    "A file of base-level junction numbers.",
    "A plain text file of junction numbers of this run's network, separated by white space.");

// Unset by default, which leaves the threshold network as the source of channels.
inline const QelStringKey CHeads_file = QelStringKey(
    "CHeads_file", "NULL",
    "The name of a channel heads file.",
    "You can output this csv file with the channel extraction algorithms. It contains latitude and longitude "
    "values of the channel heads. The network of these heads is written only as _FromCHF_CN.csv (and "
    "_FromCHF_SO with print_stream_order_raster); the AT outputs keep the threshold network.");

// Slope is this drop over the flow distance it takes: 20 m lost in 400 m gives 0.05. A drop of 0
// would measure no slope, hence the strict bound.
inline const QelFloatKey SA_vertical_interval = QelFloatKey(
    "SA_vertical_interval", 20.0f, "20",
    "The vertical drop, in metres, over which channel slope is measured.",
    "Larger than the DEM's vertical noise.")
    .greater_than(0);

// Goes with get_basins_from_outlets, which turns these points into basins; the latitude and
// longitude are degrees, not the DEM's own coordinates.
inline const QelStringKey basin_outlet_csv = QelStringKey(
    "basin_outlet_csv", "NULL",
    "A point table of basin outlets.",
    "A csv file in the read path with latitude and longitude (WGS84) columns.");

// Keep it different from secondary_burn_data_csv_column_header, or two columns of one table share
// a header.
inline const QelStringKey burn_data_csv_column_header = QelStringKey(
    "burn_data_csv_column_header", "burned_data",
    "The header of the column of burned values.",
    "Pick a name that tells you what the raster holds, such as geology.");

// Leave the extension off: raster_path_of passes the value on as a base name to which the DEM's
// extension is added, so "geology.bil" would be looked for as "geology.bil.bil".
inline const QelStringKey burn_raster_prefix = QelStringKey(
    "burn_raster_prefix", "NULL",
    "The prefix of the raster to burn, without extension.",
    "The raster must have the DEM's georeferencing.");

// The switch for burn_raster_prefix and burn_data_csv_column_header; the secondary keys depend on
// it as well.
inline const QelBoolKey burn_raster_to_csv = QelBoolKey(
    "burn_raster_to_csv", false,
    "Samples a raster at every point of the chi tables.",
    "The raster is named by burn_raster_prefix and must be in the read path.");

// Breaching lowers the cells of a barrier while filling raises the ground behind it, so carving
// first keeps a valley above a road embankment from becoming a flat.
inline const QelBoolKey carve_before_fill = QelBoolKey(
    "carve_before_fill", false,
    "This breaches depressions before filling the DEM.",
    "Useful in DEMs with roads or dams across valleys; it takes longer than filling alone.");

// A pixel count, so its size on the ground follows the DEM. At the default a patch of 100
// connected pixels qualifies; the lower bound of 1 accepts single pixels.
inline const QelIntKey connected_components_threshold = QelIntKey(
    "connected_components_threshold", 100,
    "Number of connected pixels to classify as a channel.",
    "Used in the dreich, Wiener and Perona-Malik methods, not in the Pelletier method.")
    .at_least(1);

// GeoJSON repeats the column names with every point, which is where the extra size comes from.
inline const QelBoolKey convert_csv_to_geojson = QelBoolKey(
    "convert_csv_to_geojson", false,
    "Converts csv files to geojson files",
    "Makes csv output easier to read with a GIS. Warning: these files are much bigger than csv files.");

// The counterpart of burn_raster_to_csv for a table of the user's own: this names the points, and
// burn_raster_prefix the raster to sample.
inline const QelStringKey csv_to_burn_name = QelStringKey(
    "csv_to_burn_name", "NULL",
    "Point table to burn into, in the read path.",
    "");

// The receiver junction's node also drains the other tributaries that meet there, so ending one
// node above it keeps their area out of the basin.
inline const QelBoolKey extend_channel_to_node_before_receiver_junction = QelBoolKey(
    "extend_channel_to_node_before_receiver_junction", true,
    "The channels and basins end at the node just above the receiver junction.",
    "False ends them at the selected junction's own node.");

// Another switch can turn this on, so a false in the parameter file does not by itself mean that
// no ridges are extracted.
inline const QelBoolKey extract_ridges = QelBoolKey(
    "extract_ridges", false,
    "Extracts ridges and hilltops and writes the hilltop table (_RidgeData).",
    "Output is a csv file. If you set run_HFR_analysis to true this will also be set to true by default");

// Needs basin_outlet_csv for its points. A small search_radius_nodes keeps an outlet on its own
// tributary, and the order of 2 in the text below is the default of
// threshold_stream_order_for_snapping.
inline const QelBoolKey get_basins_from_outlets = QelBoolKey(
    "get_basins_from_outlets", false,
    "Selects basins from the outlet points of basin_outlet_csv.",
    "From the cell below each point, down its flow path, the first window of search_radius_nodes cells that "
    "holds a channel of order 2 or more moves the outlet to the channel cell of the highest order in it, so a "
    "large radius moves an outlet on a tributary to the trunk. A point on a channel cell of order 2 or more "
    "stays there; radius 0 follows the flow path to the first such channel. The console names each move.");

// The exponent of the chi integrand (A_0 / A)^m_over_n: at 0.5 with A_0 = 1, a node draining 10000
// m^2 contributes 0.01 per metre of channel. A change rescales chi and steepness, so results
// compare only at equal values.
inline const QelFloatKey m_over_n = QelFloatKey(
    "m_over_n", 0.5f, "0.5",
    "The concavity index for chi calculations. Usually denoted as the Greek symbol theta.",
    "Default is 0.5 but possibly 0.45 is better as Tolvey and Brannel suggest 0.5 leads to unrealistic behaviour "
    "in landscape evolution models.")
    .meaningful_concavity();

// Together with minimum_basin_size_pixels this forms a half-open range: at the defaults a basin of
// 5000 pixels stays and one of 500000 goes. Counted in pixels, it has to be rescaled when the
// DEM's resolution changes.
inline const QelIntKey maximum_basin_size_pixels = QelIntKey(
    "maximum_basin_size_pixels", 500000,
    "The smallest basin left out, in pixels.",
    "A basin of exactly this size is left out.")
    .at_least(1);

// The limit itself is removed too. The default lies far above any ground on Earth, so it catches
// untranslated nodata values such as 32767 without touching terrain.
inline const QelFloatKey maximum_elevation = QelFloatKey(
    "maximum_elevation", 30000.0f, "30000",
    "All elevation values at or above this become nodata if remove_seas is true.",
    "Pick a big number.")
    .finite();

// No grid bound is set, unlike for the minimum: the default of 100000 already exceeds the cells of
// a 200 x 200 DEM (40000), where it simply never cuts a segment.
inline const QelIntKey maximum_segment_length = QelIntKey(
    "maximum_segment_length", 100000,
    "The most nodes in a segment.",
    "Counted in nodes along the channel, not in metres (the hillslope-channel coupling tool counts metres of "
    "flow distance). Used when segments are numbered.")
    .at_least(1);

// The literal and 0.0001 are the same float; the second text is the readable form. The grid bound
// limits the rise that this slope could build up over all cells: 1000 x 1000 cells of 10 m give
// about 1000 m at the default, far below the limit of 1e30 m.
inline const QelFloatKey min_slope_for_fill = QelFloatKey(
    "min_slope_for_fill", 9.99999975e-05f, "0.0001",
    "Minimum slope between pixels for the filling algorithm.",
    "Best not to change the default.")
    .at_least(0)
    .within_grid(QelGridBound::SlopeAcrossGrid);

// Inclusive, the other end of the range that maximum_basin_size_pixels closes. The bound admits 0,
// which leaves out no basin for being small.
inline const QelIntKey minimum_basin_size_pixels = QelIntKey(
    "minimum_basin_size_pixels", 5000,
    "The smallest basin kept, in pixels.",
    "Basins smaller than this are not analysed.")
    .at_least(0);

// Cells exactly at the limit go as well, so at the default a coast stored as 0 m is removed. No
// lower bound is set because land below sea level needs a negative value here.
inline const QelFloatKey minimum_elevation = QelFloatKey(
    "minimum_elevation", 0.0f, "0.0",
    "All elevation values at or below this become nodata if remove_seas is true.",
    "Usually 0.")
    .finite();

// Limited by the grid because no channel can hold more nodes than the DEM has cells.
inline const QelIntKey minimum_segment_length = QelIntKey(
    "minimum_segment_length", 10,
    "The fewest nodes in a segment.",
    "Short segments follow noise; long ones miss knickpoints.")
    .at_least(1)
    .within_grid(QelGridBound::Cells);

// Has no effect on a run with print_segments, which segments once. At least one iteration is
// needed for there to be a fit at all.
inline const QelIntKey n_iterations = QelIntKey(
    "n_iterations", 20,
    "The number of Monte Carlo iterations of segment fitting.",
    "More iterations give smoother M_chi but take longer.")
    .at_least(1);

// At 10 a channel goes on through the junction and nine more nodes of the channel it joins. The
// bound admits 0 because that value has the special meaning given below.
inline const QelIntKey n_nodes_to_visit = QelIntKey(
    "n_nodes_to_visit", 10,
    "Nodes visited below a junction when segments are fitted across junctions (0 ends every channel at the node "
    "below its source).",
    "Lets a tributary's segments see its confluence: each channel runs down until it has visited this many nodes "
    "of the channels mapped before it, the junction counting as the first, or reaches its outlet. 0 does not stop "
    "a channel at its junction: every channel, the first of each basin too, keeps only its source and the node "
    "below it.")
    .at_least(0)
    .within_grid(QelGridBound::Cells);

// The stop comes after the DEM is read because the within_grid bounds depend on its size; a check
// of the parameter file alone could not test them.
inline const QelBoolKey only_check_parameters = QelBoolKey(
    "only_check_parameters", false,
    "This stops the run after the DEM has been read.",
    "Use it to check the parameter file and the DEM before a long run.");

// Being last, it picks the largest of the basins that the size limits and the edge test have left,
// not the largest in the DEM.
inline const QelBoolKey only_take_largest_basin = QelBoolKey(
    "only_take_largest_basin", false,
    "Keeps only the largest basin.",
    "Applied after the other basin selections.");

// Writing over the input loses the removed elevations for good: a later run with wider limits
// finds nodata there. False keeps the original beside the result.
inline const QelBoolKey overwrite_raster_without_seas = QelBoolKey(
    "overwrite_raster_without_seas", true,
    "The sea-free DEM is written under the output prefix itself (true) or with the suffix _RSEAS (false).",
    "It replaces the input only when write path and prefix equal read path and prefix; the write is atomic.");

// Freeman's scheme shares flow among the lower neighbours by a power of slope, so the steeper ones
// take more than a proportional share.
inline const QelBoolKey print_FreemanMD_drainage_area_raster = QelBoolKey(
    "print_FreemanMD_drainage_area_raster", false,
    "Prints Freeman multidirection drainage area raster.",
    "Filename includes _FMD_area. Drainage area in m^2.");

// Flow is divided among the lower neighbours, which spreads area over hillslopes where d8 would
// draw single lines.
inline const QelBoolKey print_MD_drainage_area_raster = QelBoolKey(
    "print_MD_drainage_area_raster", false,
    "Prints multidirection (fully divergent flow) drainage area raster.",
    "Filename includes _MD_area. Drainage area in m^2.");

// Quinn's scheme weights each lower neighbour by slope and contour length, so diagonal and
// straight neighbours count differently.
inline const QelBoolKey print_QuinnMD_drainage_area_raster = QelBoolKey(
    "print_QuinnMD_drainage_area_raster", false,
    "Prints Quinn multidirection drainage area raster.",
    "Filename includes _QMD_area. Drainage area in m^2.");

inline const QelBoolKey print_aspect = QelBoolKey(
    "print_aspect", false,
    "Prints the aspect raster from the surface fitting.",
    "Filename includes _Aspect");

inline const QelBoolKey print_basin_raster = QelBoolKey(
    "print_basin_raster", false,
    "Prints the raster of basin junction numbers.",
    "Filename includes _AllBasins");

// A table of channel points; print_channels_to_line_vector gives the network as connected lines
// instead.
inline const QelBoolKey print_channels_to_csv = QelBoolKey(
    "print_channels_to_csv", false,
    "Prints the channel network to a csv file.",
    "This version produces smaller files than the raster version.");

// On by default, unlike the point table and the rasters of the network, so a run that should write
// no vector file has to turn it off.
inline const QelBoolKey print_channels_to_line_vector = QelBoolKey(
    "print_channels_to_line_vector", true,
    "If this is true print a geojson with the channel network as a polyline.",
    "Used for more efficient visualisation of the channel network.");

inline const QelBoolKey print_chi_data_maps = QelBoolKey(
    "print_chi_data_maps", false,
    "Prints the chi data table.",
    "Filename includes _chi_data_map.csv");

inline const QelBoolKey print_curvature = QelBoolKey(
    "print_curvature", false,
    "Prints curvature raster after polynomial fitting.",
    "Part of surface fitting metrics. Writes the tangential curvature of the unfilled DEM: _tan_curv (window "
    "surface_fitting_radius) and _tan_curv_LW (window 25 m).");

// The area is in m^2 while the channel threshold is in pixels: 1000 pixels on a 10 m DEM read as
// 100000 m^2 here.
inline const QelBoolKey print_d8_drainage_area_raster = QelBoolKey(
    "print_d8_drainage_area_raster", false,
    "Prints d8 drainage area raster.",
    "Filename includes _d8_area. Drainage area in m^2.");

// Flow is split between at most two neighbours by its direction. pruning_drainage_area is compared
// with this kind of area, but in cells.
inline const QelBoolKey print_dinf_drainage_area_raster = QelBoolKey(
    "print_dinf_drainage_area_raster", false,
    "Prints d-infinity drainage area raster.",
    "Filename includes _dinf_area. Drainage area in m^2.");

inline const QelBoolKey print_fill_raster = QelBoolKey(
    "print_fill_raster", false,
    "Prints the fill raster.",
    "Filename includes _Fill");

inline const QelBoolKey print_junction_index_raster = QelBoolKey(
    "print_junction_index_raster", false,
    "Prints the junction index raster.",
    "Filename includes _JI");

// A convenient source of the junction numbers that BaselevelJunctions_file expects.
inline const QelBoolKey print_junctions_to_csv = QelBoolKey(
    "print_junctions_to_csv", false,
    "Prints a csv with the locations and numbers of the junctions.",
    "This is better to use than the raster version.");

inline const QelBoolKey print_perona_malik_channels = QelBoolKey(
    "print_perona_malik_channels", false,
    "Prints the channel network using the GeoNet method proposed by Orvenzi et al. 2010.",
    "Output is a csv file.");

inline const QelBoolKey print_planform_curvature = QelBoolKey(
    "print_planform_curvature", false,
    "Prints the planform curvature raster from the surface fitting.",
    "Filename includes _PlanCurv");

inline const QelBoolKey print_raster_without_seas = QelBoolKey(
    "print_raster_without_seas", false,
    "Writes the raster without seas.",
    "With remove_seas, writes the DEM with the high and low points replaced by nodata as write path + write "
    "fname + .bil (no suffix); the input DEM is replaced only when the write path and write fname name it. See "
    "the remove_seas flag");

// The base of the segment outputs: print_segments builds on it, and print_segments_raster on
// print_segments.
inline const QelBoolKey print_segmented_M_chi_map_to_csv = QelBoolKey(
    "print_segmented_M_chi_map_to_csv", false,
    "Segments the chi profiles and prints the segmented channel steepness table.",
    "Filename includes _MChiSegmented.csv");

// A number needs one definite segmentation, whereas Monte Carlo iterations each cut the channels
// differently; hence the single pass over all nodes. It sets n_iterations and skip aside.
inline const QelBoolKey print_segments = QelBoolKey(
    "print_segments", false,
    "Numbers the segments of the segmented profiles.",
    "Segmentation then runs one iteration without skipping. Needs print_segmented_M_chi_map_to_csv.");

// The last link of a chain of three switches; the other two must be true for there to be numbers
// to map.
inline const QelBoolKey print_segments_raster = QelBoolKey(
    "print_segments_raster", false,
    "Prints the raster of segment numbers.",
    "Filename includes _Segments. Needs print_segments.");

inline const QelBoolKey print_slope = QelBoolKey(
    "print_slope", false,
    "Prints the slope raster from the surface fitting.",
    "Filename includes _Slope");

inline const QelBoolKey print_sources_to_csv = QelBoolKey(
    "print_sources_to_csv", false,
    "Prints the sources to a csv file.",
    "Each source on its own row with latitude and longitude columns.");

inline const QelBoolKey print_sources_to_raster = QelBoolKey(
    "print_sources_to_raster", false,
    "If true the sources to a raster.",
    "Inefficient so print_sources_to_csv is preferred.");

inline const QelBoolKey print_stream_order_raster = QelBoolKey(
    "print_stream_order_raster", false,
    "Prints a raster with _SO in filename with stream orders of channel in the appropriate pixel.",
    "Generates a big file so we suggest printing the network to csv.");

inline const QelBoolKey print_wiener_channels = QelBoolKey(
    "print_wiener_channels", false,
    "Prints the channel network determined by the Wiener method which is a mashup of Orvenzi and Pelletier "
    "methods first reported by solvar et al 2016.",
    "Output is a csv file.");

inline const QelBoolKey print_wiener_filtered_raster = QelBoolKey(
    "print_wiener_filtered_raster", false,
    "Runs the raster through a Wiener filter and prints the result.",
    "Output file has _Wfilt in filename.");

// The same value means different areas on different DEMs: 1000 cells are 1000 m^2 at 1 m and
// 100000 m^2 at 10 m.
inline const QelFloatKey pruning_drainage_area = QelFloatKey(
    "pruning_drainage_area", 1000.0f, "1000",
    "In both driech and Wiener channels with this drainage area or less are removed during the pruning "
    "process.",
    "In cells, not m^2: cells whose D-infinity contributing area is this many cells or fewer are pruned. Also "
    "read by the Perona-Malik method.")
    .at_least(0);

// Filling is what gives each cell a way out; a DEM that still has pits would leave flow paths
// ending inside the grid.
inline const QelBoolKey raster_is_filled = QelBoolKey(
    "raster_is_filled", false,
    "This reads the DEM as a pre-existing fill raster to save time.",
    "You need to have printed the fill raster if you set this to true.");

// Works with minimum_elevation and maximum_elevation, keeping the values strictly between them.
// Being on by default, it also removes land at or below 0 m unless the minimum is lowered.
inline const QelBoolKey remove_seas = QelBoolKey(
    "remove_seas", true,
    "Slightly misleading name; it replaces both high and low DEM values with nodata.",
    "This gets rid of low lying areas but also is handy when the nodata is not translated from the raw DEM and "
    "it is full of funny large numbers.");

// Counted in pixels: 8 cells reach 8 m on a 1 m DEM but 240 m on a 30 m one, so a value tuned on
// one resolution does not carry over.
inline const QelIntKey search_radius_nodes = QelIntKey(
    "search_radius_nodes", 8,
    "The window, in pixels, for snapping outlet points to channels.",
    "The channel of the highest order in the window wins, so a wide window moves an outlet on a tributary to "
    "the trunk; keep it small (0 follows each point's flow path) on channels that lie close together.")
    .at_least(0);

// The default differs from that of the first raster so that both columns can stand in one table.
inline const QelStringKey secondary_burn_data_csv_column_header = QelStringKey(
    "secondary_burn_data_csv_column_header", "secondary_burned_data",
    "The header of the column of the second raster's values.",
    "Pick a name that tells you what it is.");

inline const QelStringKey secondary_burn_raster_prefix = QelStringKey(
    "secondary_burn_raster_prefix", "NULL",
    "The prefix of the second raster to burn, without extension.",
    "The raster must have the DEM's georeferencing.");

inline const QelBoolKey secondary_burn_raster_to_csv = QelBoolKey(
    "secondary_burn_raster_to_csv", false,
    "Samples a second raster at every point of the chi tables.",
    "Works only together with burn_raster_to_csv.");

// Misfits are judged against this noise: at 20, a node 10 m off its segment is half a standard
// deviation away, at 5 it is two. Noise of 0 would leave nothing to scale by, hence the strict
// bound.
inline const QelFloatKey sigma = QelFloatKey(
    "sigma", 20.0f, "20",
    "The elevation noise, in metres, assumed by segment fitting.",
    "Larger values give fewer segments.")
    .greater_than(0);

// At 2 the number skipped is 0 to 4 with chances 1/8, 1/4, 1/4, 1/4 and 1/8, which averages 2.
// With the default target_nodes the pieces hold at most (2 + 1) x 80 = 240 nodes.
inline const QelIntKey skip = QelIntKey(
    "skip", 2,
    "A parameter used in segmentation. This is the mean number of pixels skipped for each pixel selected (one half "
    "at 0). The actual number skipped after each pixel selected is drawn between 0 and 2*skip (0 or 1 at 0), the "
    "two ends half as often as each number between. This approach is taken to constrain uncertainty in segments.",
    "0 does not fit every node: after each node selected the next is skipped half of the time, and the channels "
    "are cut into pieces of at most target_nodes nodes ((skip + 1) x target_nodes above 0). The draws are seeded "
    "from the clock, so two runs differ at any skip. 2 is a good compromise.")
    .at_least(0)
    .within_grid(QelGridBound::Cells);

// In metres. The default of 6 stands on a 1 m DEM, where the minimum is about 1.41, but on a 10 m
// DEM it is raised to about 14.14, so smaller settings there make no difference.
inline const QelFloatKey surface_fitting_radius = QelFloatKey(
    "surface_fitting_radius", 6.0f, "6",
    "Our surface fitting routines fit a polynomial over the points with in a radius defined by "
    "surface_fitting_radius and then differentiate this surface to get the surface metrics like gradient and "
    "curvature",
    "If not bigger than the pixel_size*sqrt(2) then will increase to that number. Unlike qelmo-basic-metrics "
    "this default is tuned for lidar data")
    .greater_than(0);

// Counts the nodes selected for fitting, so the stretch of channel behind a chunk grows with skip.
// At least 1 is required because a chunk without nodes could not be cut.
inline const QelIntKey target_nodes = QelIntKey(
    "target_nodes", 80,
    "The length, in nodes, of the chunks into which channels are cut for segment fitting.",
    "See Kestrin et al 2014 JGR-ES for details. 80 is okay. 120 will take forever. 60 too short")
    .at_least(1)
    .within_grid(QelGridBound::Cells);

// A basin cut by the edge lacks part of its area, which distorts drainage area and chi downstream;
// turning this off keeps such basins in the results.
inline const QelBoolKey test_drainage_boundaries = QelBoolKey(
    "test_drainage_boundaries", true,
    "Removes basins influenced by the edge of the DEM or by nodata above the junctions just upstream of their "
    "own.",
    "Read for basins from BaselevelJunctions_file, from outlets, and by size when "
    "find_complete_basins_in_window and find_largest_complete_basins are false. A basin is removed when a cell draining to one of the junctions just "
    "upstream of its own lies on the DEM's outer rows or columns or beside nodata; the cells draining to the "
    "reaches below those junctions are not tested, and a basin without a junction upstream is kept untested.");

inline const QelIntKey threshold_contributing_pixels = QelIntKey(
    "threshold_contributing_pixels", 1000,
    "The number of contributing pixels needed to start a channel using the threshold method.",
    "This is in pixels not drainage area.")
    .at_least(1);

// At 0 no node with a contributing pixel is left out. The upper limit is the value of another key,
// so it cannot be part of the fixed range declared here.
inline const QelIntKey threshold_pixels_for_chi = QelIntKey(
    "threshold_pixels_for_chi", 0,
    "Contributing pixels at or below which a node gets no chi value.",
    "Cannot be larger than threshold_contributing_pixels.")
    .at_least(0);

// The default passes over first-order channels, the headwater links that have no tributary; 1 lets
// points snap to them too.
inline const QelIntKey threshold_stream_order_for_snapping = QelIntKey(
    "threshold_stream_order_for_snapping", 2,
    "The lowest stream order to which outlet points snap.",
    "Raise it to keep points off small tributaries.")
    .at_least(1);

inline const QelBoolKey use_extended_channel_data = QelBoolKey(
    "use_extended_channel_data", false,
    "If this is true you get more data columns in your channel network csv.",
    "Two columns: elevation(m), the DEM at the node (filled; unfilled for the Wiener and Perona-Malik "
    "networks), before receiver_JI, and upstream_JI, the junction of the node's link (as Junction Index), "
    "after it.");

// Nodata margins leave an irregular outline, and routing that reaches it meets missing neighbours;
// trimming to a rectangle takes those margins off first.
inline const QelBoolKey use_spiral_trimmer_for_edge_influence = QelBoolKey(
    "use_spiral_trimmer_for_edge_influence", false,
    "Makes sure raster is rectangular before running drainage extraction.",
    "Use this if you want to avoid edge effects of your flow routing that can cause seg faults.");

inline const QelBoolKey write_hillshade = QelBoolKey(
    "write_hillshade", false,
    "Write the hillshade raster.",
    "You need this for a lot of our plotting routines. Filename includes _hs");
}  // namespace qel_keys

#endif
