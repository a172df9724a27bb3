// The parameter table of qelmo-channel-extraction: what the program says about itself
// and every key it reads, with its default, help texts and allowed range.
#include "parameters.hpp"

#include <string>

namespace
{
const char* const kProgramName = "qelmo-channel-extraction";

}  // namespace

QelProgramIdentity channel_extraction_identity()
{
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

// The program's keys in its fixed order, with their defaults and help texts.
QelParameterTable channel_extraction_parameters()
{
  QelParameterTable table;
  qel_add_conditioning_keys(table, QelConditioningKeysHelp{});
  table.add_string("CHeads_file", "NULL", "The name of a channel heads file.",
                   "You can output this csv file with the channel extraction algorithms. It contains latitude and "
                   "longitude values of the channel heads.");
  table.add_bool("use_spiral_trimmer_for_edge_influence", false,
                 "Makes sure raster is rectangular before running drainage extraction.",
                 "Use this if you want to avoid edge effects of your flow routing that can cause seg faults.");
  table.add_int("threshold_contributing_pixels", 1000,
                "The number of contributing pixels needed to start a channel using the threshold method.",
                "This is in pixels not drainage area. More options are the dreich, Pelletier, Wiener and Perona-Malik "
                "methods of this tool (print_dreich_channels and the keys after it).");
  table.add_int("connected_components_threshold", 100, "Number of connected pixels to classify as a channel.",
                "Used in Pelletier and Wiener methods.");
  table.add_float("surface_fitting_radius", 6.0f, "6",
                  "Our surface fitting routines fit a polynomial over the points with in a radius defined by "
                  "surface_fitting_radius and then differentiate this surface to get the surface metrics like "
                  "gradient and curvature",
                  "If not bigger than the pixel_size*sqrt(2) then will increase to that number. Unlike "
                  "qelmo-basic-metrics this default is tuned for lidar data");
  table.add_float("pruning_drainage_area", 1000.0f, "1000",
                  "In both driech and Wiener channels with less than this drainage area are removed during the "
                  "pruning process.",
                  "In cells, not m^2: cells whose D-infinity contributing area is this many cells or fewer are "
                  "pruned. Also read by the Perona-Malik method.");
  table.add_float("curvature_threshold", 0.1f, "0.1",
                  "For the Pelletier method this is the threshold of planform curvature for a channel head.",
                  "In 1/m");
  table.add_float("minimum_drainage_area", 400.0f, "400",
                  "For the Pelletier method this is the minimum drainage area for a channel head.", "In m^2");
  table.add_int("number_of_junctions_dreich", 1,
                "For driech the number of junctions to pass to construct the chi profile at the upstream end of "
                "the channel.",
                "Applies only to dreich");
  table.add_float("A_0", 1.0f, "1.0",
                  "The A_0 parameter for chi computation. See the publication that introduced chi (listed in the "
                  "QelmoTerrain documentation)",
                  "Usually set to 1 so that the slope in chi-elevation space is the same as k_sn");
  table.add_float("m_over_n", 0.5f, "0.5",
                  "The concavity index for chi calculations. Usually denoted as the Greek symbol theta.",
                  "Default is 0.5 but possibly 0.45 is better as Tolvey and Brannel suggest 0.5 leads to "
                  "unrealistic behaviour in landscape evolution models.");
  table.add_bool("print_area_threshold_channels", true,
                 "Prints the channel network determined by an area threshold.", "Output is a csv file.");
  table.add_bool("print_dreich_channels", false, "Prints the channel network determined by the driech method.",
                 "Output is a csv file.");
  table.add_bool("print_pelletier_channels", false,
                 "Prints the channel network determined by the Pelletier method.", "Output is a csv file.");
  table.add_bool("print_wiener_channels", false,
                 "Prints the channel network determined by the Wiener method which is a mashup of Orvenzi and "
                 "Pelletier methods first reported by solvar et al 2016.",
                 "Output is a csv file.");
  table.add_bool("print_perona_malik_channels", false,
                 "Prints the channel network using the GeoNet method proposed by Orvenzi et al. 2010.",
                 "Output is a csv file.");
  table.add_bool("print_stream_order_raster", false,
                 "Prints a raster with _SO in filename with stream orders of channel in the appropriate pixel.",
                 "Generates a big file so we suggest printing the network to csv.");
  table.add_bool("print_sources_to_raster", false, "If true the sources to a raster.",
                 "Inefficient so print_sources_to_csv is preferred.");
  table.add_bool("print_wiener_filtered_raster", false,
                 "Runs the raster through a Wiener filter and prints the result.",
                 "Output file has _Wfilt in filename.");
  table.add_bool("convert_csv_to_geojson", false, "Converts csv files to geojson files",
                 "Makes csv output easier to read with a GIS. Warning: these files are much bigger than csv files.");
  table.add_bool("print_curvature", false, "Prints curvature raster after polynomial fitting.",
                 "Part of surface fitting metrics. Writes the tangential curvature of the unfilled DEM: _tan_curv "
                 "(window surface_fitting_radius) and _tan_curv_LW (window 25 m).");
  table.add_bool("print_sources_to_csv", false, "Prints the sources to a csv file.",
                 "Each source on its own row with latitude and longitude columns.");
  table.add_bool("print_channels_to_csv", true, "Prints the channel network to a csv file.",
                 "This version produces smaller files than the raster version.");
  table.add_bool("use_extended_channel_data", false,
                 "If this is true you get more data columns in your channel network csv.",
                 "I will tell you what these columns are one day.");
  table.add_bool("print_channels_to_line_vector", true,
                 "If this is true print a geojson with the channel network as a polyline.",
                 "Used for more efficient visualisation of the channel network.");
  table.add_bool("print_junctions_to_csv", false, "Prints a csv with the locations and numbers of the junctions.",
                 "This is better to use than the raster version.");
  table.add_bool("print_dinf_drainage_area_raster", false, "Prints d-infinity drainage area raster.",
                 "Filename includes _dinf_area. Drainage area in m^2.");
  table.add_bool("print_d8_drainage_area_raster", false, "Prints d8 drainage area raster.",
                 "Filename includes _d8_area. Drainage area in m^2.");
  table.add_bool("print_QuinnMD_drainage_area_raster", false, "Prints Quinn multidirection drainage area raster.",
                 "Filename includes _QMD_area. Drainage area in m^2.");
  table.add_bool("print_FreemanMD_drainage_area_raster", false,
                 "Prints Freeman multidirection drainage area raster.",
                 "Filename includes _FMD_area. Drainage area in m^2.");
  table.add_bool("print_MD_drainage_area_raster", false,
                 "Prints multidirection (fully divergent flow) drainage area raster.", "Filename includes _MD_area. Drainage area in m^2.");
  table.require_at_least("threshold_contributing_pixels", 1);
  table.require_at_least("connected_components_threshold", 1);
  table.require_greater_than("surface_fitting_radius", 0);
  table.require_at_least("pruning_drainage_area", 0);
  table.require_at_least("minimum_drainage_area", 0);
  table.require_at_least("number_of_junctions_dreich", 0);
  table.require_greater_than("A_0", 0);
  table.require_meaningful_concavity("m_over_n");
  table.add_bool("print_raster_without_seas", false, "Overwrites the raster without seas.",
                 "DANGER this will replace your existing raster with the high and low points replaced by nodata. "
                 "See the remove_seas flag");
  return table;
}
