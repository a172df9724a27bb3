// The parameter table of qelmo-hillslope-channel-coupling: what the program says about itself
// and every key it reads, with its default, help texts and allowed range.
#include "parameters.hpp"

#include "keys.hpp"

#include <string>

namespace
{
namespace keys = coupling_keys;

// Builds two values for the program's start: an identity, made of the program name and a fixed
// banner, and a parameter table filled by one long run of add calls. Keys come from two sets:
// qel_keys, shared with other tools, and coupling_keys, this program's own. A shared key goes in
// as it stands or with its default, help texts, lower bound or reader list replaced on the way in,
// so wording that holds for this program alone stays here. Nothing is computed from a parameter
// value; the functions hold no state between calls, and the order of the add calls carries
// meaning.
const char* const kProgramName = "qelmo-hillslope-channel-coupling";

}  // namespace

// Returns the name and the banner lines together. The list mixes string literals, the results of
// helper calls and one concatenation, and its order is the reading order: greeting, credits, then
// citations.
QelProgramIdentity coupling_identity()
{
  // The hand-padded literals are all 57 characters wide, borders included, so a reworded one needs
  // its spaces recounted to keep the right border straight. Text given to qel_framed_line carries
  // no borders or padding of its own. The citation line gets its left border here and nothing
  // after QelSuiteCitation, so any closing border has to come with that constant.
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

// The program's keys in their fixed order: the order of the help files.
QelParameterTable coupling_parameters()
{
  QelParameterTable table;
  table.add(qel_keys::minimum_elevation);
  // The default is given twice, as a number and as text. Change both together, or the two forms
  // will disagree.
  table.add(qel_keys::maximum_elevation.with_default(30000.0f, "30000.0"));
  table.add(qel_keys::min_slope_for_fill);
  table.add(qel_keys::raster_is_filled);
  table.add(qel_keys::remove_seas);
  table.add(qel_keys::print_fill_raster);
  table.add(qel_keys::write_hillshade.described(
      "Write the hillshade raster.",
      "Filename includes _HS"));
  table.add(qel_keys::only_check_parameters.described(
      "This just checks parameters without running an analysis.",
      "For bug checking."));
  table.add(qel_keys::use_spiral_trimmer_for_edge_influence.described(
      "Trims the DEM to a rectangle of data and sets its edge cells to nodata.",
      "Use this if you want to avoid edge effects of your flow routing."));
  // The 12 metre default holds only on fine grids, because the radius is raised to the cell
  // diagonal when it is smaller. With 1 m cells the diagonal is about 1.41 m and 12 stays; with 10
  // m cells it is about 14.14 m, so the fit uses 14.14 instead of 12.
  table.add(qel_keys::surface_fitting_radius.with_default(12.0f, "12").described(
      "Radius in metres of the window over which a polynomial surface is fitted to get slope, aspect and "
      "curvature.",
      "If not bigger than the pixel_size*sqrt(2) then will increase to that number."));
  // A curvature raster that is read in also changes how long the metrics live: SurfaceMetrics then
  // receives every metric at the start and holds them to the end of the run, instead of fitting
  // them on first read and freeing them.
  table.add(keys::read_curvature_raster);
  table.add(keys::curvature_fname);
  table.add(qel_keys::print_slope);
  table.add(qel_keys::print_aspect);
  table.add(qel_keys::print_curvature.described(
      "Prints the curvature raster from the surface fitting.",
      "Filename includes _Curvature"));
  table.add(qel_keys::print_planform_curvature);
  table.add(qel_keys::threshold_contributing_pixels);
  table.add(qel_keys::print_wiener_channels.described(
      "Extracts the channel network with the Wiener method.",
      "A Wiener filter and a quantile-quantile threshold of curvature."));
  table.add(qel_keys::print_perona_malik_channels.described(
      "Extracts the channel network with the Perona-Malik method.",
      "A Perona-Malik filter and a quantile-quantile threshold of curvature."));
  // The limit is inclusive and counts cells. With a value of 1000, a cell whose contributing area
  // is 1000 cells is pruned and one with 1001 is kept, whatever the cell size in metres.
  table.add(qel_keys::pruning_drainage_area.described(
      "Channels of the Wiener and Perona-Malik methods with this drainage area or less are pruned.",
      "In cells, not m^2: cells whose D-infinity contributing area is this many cells or fewer are pruned."));
  table.add(qel_keys::connected_components_threshold.described(
      "Number of connected pixels to classify as a channel.",
      "Used in the Wiener and Perona-Malik methods."));
  table.add(keys::StreamNetworkPadding);
  table.add(qel_keys::print_stream_order_raster.described(
      "Prints the stream-order raster (_SO) and the stream-network mask (_MaskedStreamNetwork).",
      "Generates big files so we suggest printing the network to csv."));
  table.add(qel_keys::print_channels_to_csv);
  table.add(qel_keys::use_extended_channel_data.described(
      "If this is true you get more data columns in your channel network csv.",
      "Elevation and donor junctions of every channel node."));
  table.add(qel_keys::print_junction_index_raster.described(
      "Prints the junction-index raster.",
      "Generates a big file so we suggest printing the junctions to csv."));
  table.add(qel_keys::print_junctions_to_csv);
  table.add(qel_keys::print_sources_to_csv.described(
      "Prints the sources to a csv file.",
      "Filename includes _sources.csv, whichever method found the heads: id, x, y, latitude and longitude of "
      "each channel head, as in the other tools' sources tables."));
  table.add(qel_keys::print_channels_to_line_vector.with_default(false).described(
      "If this is true print a geojson with the channel network as a polyline.",
      "Filename includes _PM_CN_line, whichever method found the sources; the properties are those of the "
      "channel extraction tool's line geojson."));
  table.add(qel_keys::convert_csv_to_geojson);
  table.add(keys::Floodplain_file);
  // The sources table written under print_sources_to_csv has the latitude and longitude columns
  // asked for here, so the heads of one run can be the input of another.
  table.add(qel_keys::CHeads_file.described(
      "The name of a channel heads file.",
      "A csv with latitude and longitude columns, such as the sources table of the channel-extraction tool."));
  table.add(keys::ChannelSegments_file);
  table.add(qel_keys::get_basins_from_outlets.described(
      "Selects basins from the outlet points of basin_outlet_csv.",
      "Each point follows its flow path down to the first channel of at least "
      "threshold_stream_order_for_snapping; search_radius_nodes is not read."));
  table.add(qel_keys::basin_outlet_csv.described(
      "A csv of outlet latitudes and longitudes, in the read path.",
      "Used with get_basins_from_outlets."));
  table.add(qel_keys::search_radius_nodes.described(
      "Window in pixels for snapping outlet points to channels.",
      "Not read by this program: each outlet point follows its flow path down to the first channel of at "
      "least threshold_stream_order_for_snapping, however far."));
  // Stream orders start at 1, so this default lets an outlet point stop at the first channel on
  // its flow path. With 3, the point would pass channels of order 1 and 2 and stop at the first of
  // order 3 or more.
  table.add(qel_keys::threshold_stream_order_for_snapping.with_default(1));
  // Junction numbers mean something only within one network. A list taken from a run with other
  // channel heads or thresholds can name different junctions here, or none.
  table.add(qel_keys::BaselevelJunctions_file.described(
      "A text file of base-level junction numbers.",
      "Junction numbers of the network this run builds, separated by white space."));
  // This bound and the next form a half-open range: the minimum is kept and the maximum is left
  // out. With the defaults, a basin of 1000 pixels is kept, one of 999 is not, and one of exactly
  // 1000000000 is not.
  table.add(qel_keys::minimum_basin_size_pixels.with_default(1000).described(
      "Smallest basin kept, in pixels.",
      "Basins are selected among all junctions of the network."));
  // The default still fits a 32-bit signed int, whose largest value is 2147483647. Adding another
  // zero would not.
  table.add(qel_keys::maximum_basin_size_pixels.with_default(1000000000).described(
      "Smallest basin left out, in pixels.",
      "Basins are selected among all junctions of the network."));
  table.add(qel_keys::extend_channel_to_node_before_receiver_junction.described(
      "Extends each basin's channel to the node just before the receiver junction.",
      "Keeps the channels consistent with basin ordering."));
  table.add(qel_keys::print_basin_raster.described(
      "Prints the raster of basins and its table.",
      "Filenames include _AllBasins"));
  table.add(keys::min_stream_order_to_extract_basins);
  table.add(keys::max_stream_order_to_extract_basins);
  table.add(qel_keys::test_drainage_boundaries.described(
      "Not used by this program.",
      "Kept for older parameter files: this program always applies the edge test to its basins, as "
      "test_drainage_boundaries does in the chi mapping tool."));
  table.add(qel_keys::only_take_largest_basin.described(
      "Not used by this program.",
      "Kept for older parameter files."));
  table.add(qel_keys::extract_ridges);
  // Ridge cells are tested in stages: distance from the channels in ridge_cells, basin and drained
  // cells in hilltop_candidates, then slope and curvature in write_ridge_table. The tests that
  // need surface metrics come last, so the metrics are read for the cells that are left.
  table.add(keys::Threshold_Hilltop_Gradient);
  table.add(keys::Threshold_Hilltop_Curvature);
  table.add(keys::Threshold_Hilltop_Contributing_Pixels);
  table.add(keys::Threshold_Distance_From_Channel);
  table.add(keys::Threshold_Stream_Order);
  table.add(keys::run_HFR_analysis);
  // The legacy routing returns no hilltop rows, while the join to the channels needs them.
  // fix_up_switches therefore stops a run that asks for a join this routing cannot feed, before
  // the DEM is loaded.
  table.add(keys::use_legacy_HFR);
  table.add(keys::map_hilltops_to_channels);
  table.add(keys::write_hilltops);
  table.add(keys::write_hilltop_curvature);
  table.add(keys::write_hillslope_length);
  table.add(keys::write_hillslope_gradient);
  table.add(keys::write_hillslope_relief);
  table.add(keys::print_hillslope_traces);
  table.add(keys::hillslope_trace_thinning.read_by({keys::run_HFR_analysis, keys::map_hilltops_to_channels}));
  table.add(keys::hillslope_traces_basin_filter);
  table.add(keys::MaskHilltopstoBasins);
  table.add(keys::RemoveSteepHilltops);
  table.add(keys::RemovePositiveHilltops);
  table.add(keys::complete_hilltop_masking);
  // In the chi integral, steepness is the chi-elevation slope times A_0 to the power m_over_n.
  // With A_0 at 1 that factor is 1 for any concavity; with A_0 at 100 and m_over_n at 0.5 it is
  // 10, so the slope would be a tenth of k_sn.
  table.add(qel_keys::A_0.with_default(1.0f, "1.0").described(
      "The A_0 parameter for chi computation.",
      "Usually set to 1 so that the slope in chi-elevation space is the same as k_sn"));
  table.add(qel_keys::m_over_n.described(
      "The concavity index for chi calculations.",
      "Default is 0.5 but possibly 0.45 is better."));
  // The comparison is inclusive: at a threshold of 500, a node with 500 contributing pixels gets
  // no chi and one with 501 does. fix_up_switches holds this value to the channel threshold.
  table.add(qel_keys::threshold_pixels_for_chi.described(
      "Contributing pixels at or below which a node gets no chi value.",
      "At most threshold_contributing_pixels; channel nodes without chi are left out of the segments."));
  table.add(qel_keys::print_chi_data_maps.described(
      "Prints a simple table of chi along the channels.",
      "Filename includes _chi_data_map"));
  table.add(qel_keys::print_segmented_M_chi_map_to_csv.described(
      "Segments the chi profiles and prints the segmented channel steepness to csv.",
      "Filename includes _MChiSegmented"));
  table.add(qel_keys::print_segments.described(
      "Numbers the segments and prints them with the channel data.",
      "Runs the segmentation once without Monte Carlo iterations."));
  table.add(qel_keys::print_segments_raster.described(
      "Prints the raster of segment numbers.",
      "Filename includes _Segments"));
  table.add(qel_keys::n_iterations.described(
      "Number of Monte Carlo iterations of the segment fitting.",
      "More iterations are slower and more stable."));
  // The join of hilltops to channels is listed as a reader because it takes its channel rows from
  // the segmented table, so the fitting settings matter to it even when that table is not itself
  // asked for. The same pair is repeated for target_nodes and skip; keep the three lists in step.
  table.add(qel_keys::minimum_segment_length.described(
      "Fewest nodes in a segment.",
      "Shorter segments follow more noise.").read_by({keys::print_segmented_M_chi_map_to_csv, keys::map_hilltops_to_channels}));
  // The unit differs from the minimum above, which counts nodes, so the two cannot be compared
  // directly: 100 nodes along straight flow on 10 m cells are about 1000 m. The bound is strict,
  // so 0 is out of range.
  table.add(qel_keys::maximum_segment_length.described(
      "Longest segment of the segment numbering.",
      "In metres of flow distance, not in nodes (the chi mapping tool counts nodes).").greater_than(0));
  // The shared description is passed back unchanged because described takes both texts at once.
  // The guidance is the shared text with a sentence put in front, so later edits to the shared
  // wording carry over here.
  table.add(qel_keys::n_nodes_to_visit.described(qel_keys::n_nodes_to_visit.help().Description,
                                                 "The default is fine. " + qel_keys::n_nodes_to_visit.help().Guidance));
  table.add(qel_keys::target_nodes.described(
      "Length in nodes of the pieces into which channels are cut for segment fitting.",
      "See Kestrin et al 2014 JGR-ES for details. 80 is okay. 120 will take forever. 60 too short").read_by({keys::print_segmented_M_chi_map_to_csv, keys::map_hilltops_to_channels}));
  table.add(qel_keys::skip.described(qel_keys::skip.help().Description,
                                     "The default is fine. " + qel_keys::skip.help().Guidance).read_by({keys::print_segmented_M_chi_map_to_csv, keys::map_hilltops_to_channels}));
  table.add(qel_keys::sigma.described(
      "Elevation noise in metres assumed by the segment fitting.",
      "Larger values give fewer segments."));
  table.add(qel_keys::burn_raster_to_csv.described(
      "Adds the values of a raster to the segmented channel table.",
      "The raster is named by burn_raster_prefix."));
  table.add(qel_keys::burn_raster_prefix.described(
      "Prefix of the raster to burn, in the read path, without extension.",
      "Used with burn_raster_to_csv."));
  table.add(qel_keys::burn_data_csv_column_header.described(
      "Header of the burned column.",
      "Used with burn_raster_to_csv."));
  // The second burn adds a column to the table the first one extends, so it has no effect by
  // itself. Each burn has its own switch, raster prefix and column header.
  table.add(qel_keys::secondary_burn_raster_to_csv.described(
      "Adds the values of a second raster to the same table.",
      "Works only together with burn_raster_to_csv."));
  table.add(qel_keys::secondary_burn_raster_prefix.described(
      "Prefix of the second raster to burn, in the read path, without extension.",
      "Used with secondary_burn_raster_to_csv."));
  table.add(qel_keys::secondary_burn_data_csv_column_header.described(
      "Header of the second burned column.",
      "Used with secondary_burn_raster_to_csv."));
  return table;
}
