// The parameter table of qelmo-channel-extraction: what the program says about itself
// and every key it reads, with its default, help texts and allowed range.
#include "parameters.hpp"

#include "keys.hpp"

#include <string>

namespace
{
namespace keys = channel_extraction_keys;

// Supplies the program's banner and its table of accepted keys, which main hands to the startup
// object before any settings are read. Keys are taken from the shared set or from this program's
// own, and some are given other help texts or defaults on the way in, so the table and not the
// key's declaration has the last word for this tool.
const char* const kProgramName = "qelmo-channel-extraction";

}  // namespace

QelProgramIdentity channel_extraction_identity()
{
  // The explicit std::string makes the + below join text even if the citation is a plain character
  // pointer.
  return qel_program_identity(kProgramName, {
      qel_rule(),
      "|| Welcome to the QelmoTerrain channel extraction tool!||",
      "|| This program has a number of options to extract     ||",
      "|| channel networks.                                   ||",
      qel_rule(),
      "|| Citation for this code is:                          ||",
      std::string("|| ") + QelSuiteCitation,
      "|| If you use these routines please cite:              ||",
      qel_framed_line("QelmoTerrain channel-head methods, see documentation"),
      "|| If you use the Wiener routine please cite:          ||",
      qel_framed_line("QelmoTerrain Wiener channel method, see documentation"),
  });
}

// The program's keys in their fixed order: the order of the help files.
QelParameterTable channel_extraction_parameters()
{
  QelParameterTable table;
  table.add(qel_keys::minimum_elevation);
  table.add(qel_keys::maximum_elevation);
  table.add(qel_keys::min_slope_for_fill);
  table.add(qel_keys::raster_is_filled);
  table.add(qel_keys::remove_seas);
  table.add(qel_keys::print_fill_raster);
  table.add(qel_keys::write_hillshade);
  table.add(qel_keys::CHeads_file);
  table.add(qel_keys::use_spiral_trimmer_for_edge_influence);
  // Replaces the help texts for this table only. The key keeps its name and default, so lookups
  // through the shared key still find it.
  table.add(qel_keys::threshold_contributing_pixels.described(
      "The number of contributing pixels needed to start a channel using the threshold method.",
      "This is in pixels not drainage area. More options are the dreich, Pelletier, Wiener and Perona-Malik "
      "methods of this tool (print_dreich_channels and the keys after it)."));
  table.add(qel_keys::connected_components_threshold);
  table.add(qel_keys::surface_fitting_radius);
  table.add(qel_keys::pruning_drainage_area);
  // The limit and the default of 0.1 still come from keys.hpp; just the help is replaced, to say
  // which curvature is compared and on which surface.
  table.add(keys::curvature_threshold.described(
      "For the Pelletier method this is the threshold of tangential curvature for a channel head.",
      "In 1/m. The curvature compared is the tangential curvature (positive where the contours converge) of "
      "the Wiener-filtered DEM, fitted within surface_fitting_radius; a cell above it whose tangential "
      "curvature over 25 m is positive too seeds a channel."));
  table.add(keys::minimum_drainage_area);
  table.add(keys::number_of_junctions_dreich);
  // Overrides the shared default for this program, as a number and as the text shown for it; the
  // two have to agree.
  table.add(qel_keys::A_0.with_default(1.0f, "1.0"));
  table.add(qel_keys::m_over_n);
  table.add(keys::print_area_threshold_channels);
  table.add(keys::print_dreich_channels);
  table.add(keys::print_pelletier_channels);
  table.add(qel_keys::print_wiener_channels);
  table.add(qel_keys::print_perona_malik_channels);
  // This switch and the next one shape the output block of a channel method. On their own they do
  // not carry a run past the fill, as main does not look at them when it decides whether to route
  // flow.
  table.add(qel_keys::print_stream_order_raster);
  table.add(qel_keys::print_sources_to_raster);
  table.add(qel_keys::print_wiener_filtered_raster);
  table.add(qel_keys::convert_csv_to_geojson);
  table.add(qel_keys::print_curvature);
  table.add(qel_keys::print_sources_to_csv);
  // Switched on here, so with the area threshold also on by default a run that sets neither key
  // gets a channel table.
  table.add(qel_keys::print_channels_to_csv.with_default(true));
  table.add(qel_keys::use_extended_channel_data);
  table.add(qel_keys::print_channels_to_line_vector);
  table.add(qel_keys::print_junctions_to_csv.described(
      "Prints a csv with the locations and numbers of the junctions.",
      "One table per method, under its token (_AT_JN.csv for the area threshold): junction, node, x, y, "
      "latitude, longitude, stream order and receiver junction. This tool writes no junction raster."));
  // Any one of the five drainage-area switches from here on is enough for main to route flow, even
  // with all the channel methods off.
  table.add(qel_keys::print_dinf_drainage_area_raster);
  table.add(qel_keys::print_d8_drainage_area_raster);
  table.add(qel_keys::print_QuinnMD_drainage_area_raster);
  table.add(qel_keys::print_FreemanMD_drainage_area_raster);
  table.add(qel_keys::print_MD_drainage_area_raster);
  table.add(qel_keys::print_raster_without_seas);
  return table;
}
