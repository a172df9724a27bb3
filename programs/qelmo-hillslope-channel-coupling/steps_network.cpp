// The channels and basins of a coupling run: the channel sources (from a
// channel-heads file, a skeleton of filtered curvature or a contributing-area
// threshold), the junction network and its outputs, the channel-network mask
// the hillslope traces stop on, the base-level junctions and the channels and
// basins they select.
#include "steps.hpp"

#include <string>
#include <utility>
#include <vector>

#include "network/QelSkeletonChannelHeads.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelReport.hpp"

namespace coupling
{
// ===========================================================================
// Channel sources
// ===========================================================================

namespace
{
// Turns the channel-heads file into node indexes of the flow routing. The list is returned as the
// reader gives it, without a test for an empty one; find_sources makes that test once the list is
// back.
std::vector<int> sources_from_channel_heads_file(const QelRunParameters& parameters, QelConditionedTerrain& terrain)
{
  // The two parts are joined with nothing between them, so ReadPath must already end in its
  // separator.
  const std::string heads_file = parameters.ReadPath + qel_with_csv_extension(parameters.CHeadsFile);
  qel_notice_stream() << "\n\n\n\n\t\t==================================" << std::endl
                      << "\t\tI found a channel head filename. " << std::endl
                      << "\t\tLoading channel heads from the file: " << heads_file << std::endl
                      << "\t\tWarning: if you got the filename wrong this won't work." << std::endl
                      << "\t\tThe filename MUST INCLUDE THE csv extension." << std::endl;
  // The header is taken from the filled surface, not from the DEM as loaded, because the heads
  // must become nodes of FlowInfo and the loaded DEM may lie on another grid
  // (filtered_channel_heads has to move it for the same reason).
  QelRasterInfo filled_header(terrain.FilledSurface);
  std::vector<int> sources = qel_read_channel_heads(filled_header, heads_file, terrain.FlowInfo);
  qel_notice_stream() << "\t\tGot sources!" << std::endl;
  return sources;
}

// Shared by the Wiener and the Perona-Malik extraction, so the texts name neither filter; each
// caller prints its own introduction first.
const QelSkeletonMessages kSkeletonMessages = {true, "I am filtering by connected components",
                                                "I am thinning the network to a skeleton.",
                                                "I am finding the finding end points", {"getting channel heads"}};

// The skeleton heads of the loaded DEM (on the flow routing's grid); with
// none the run stops, saying which step of `method` kept none.
std::vector<int> filtered_channel_heads(const QelRunParameters& parameters, const QelConditionedTerrain& terrain,
                                       QelCurvatureFilter filter, const std::string& method)
{
  // The filter is the one setting that differs between the two callers. The rest comes from the
  // run's keys, so a changed radius or pruning area acts on both methods alike.
  const QelSkeletonSettings settings{filter, parameters.get(keys::pruning_drainage_area),
                                     parameters.get(keys::surface_fitting_radius),
                                     parameters.get(keys::connected_components_threshold),
                                     parameters.output_prefix() + "__qq.txt"};
  // Filled through the pointer while the heads are extracted, then read by the check below. The
  // list of heads alone could not tell which step had emptied it.
  QelSkeletonCounts counts;
  // The filter works on the loaded DEM rather than the filled surface, but the cells have to match
  // the nodes of FlowInfo, so the DEM is put on the filled surface's grid first.
  std::vector<int> heads = qel_skeleton_channel_heads(qel_on_flow_grid(terrain.DEM, terrain.FilledSurface),
                                                      terrain.FlowInfo, settings, kSkeletonMessages, &counts);
  // Checked before the return, so that the callers can go on with the heads without testing for an
  // empty list themselves.
  qel_require_skeleton_heads(heads, method, counts, parameters);
  return heads;
}

// Uses the skeleton heads as they come. Unlike perona_malik_sources it does not drop the heads of
// single-pixel channels, so the two methods can differ in their sources by more than the filter.
std::vector<int> wiener_sources(const QelRunParameters& parameters, const QelConditionedTerrain& terrain)
{
  qel_notice_stream() << "I am going to extract the channel network with the Wiener method." << std::endl
                      << "This method combines a Wiener filter of the DEM" << std::endl
                      << "with a quantile-quantile threshold of its curvature" << std::endl
                      << "and a skeleton of the channel pixels," << std::endl
                      << "as described in the documentation." << std::endl;
  return filtered_channel_heads(parameters, terrain, QelCurvatureFilter::Wiener, "Wiener");
}

// Extracts heads with the shared skeleton steps, then removes those whose channel is a single
// pixel. The removal can empty a list that passed the first check, hence a second check after it.
std::vector<int> perona_malik_sources(const QelRunParameters& parameters, const QelConditionedTerrain& terrain)
{
  qel_notice_stream() << "I am calculating channels using a QQ threshold algorithm (see the documentation)."
                      << std::endl
                      << "and a Perona-Malik filter of the DEM: " << std::endl
                      << "(the Perona-Malik channel method listed in the documentation)" << std::endl;
  // Held in a variable because both checks name the method in their messages.
  const std::string method = "Perona-Malik";
  const std::vector<int> heads = filtered_channel_heads(parameters, terrain, QelCurvatureFilter::PeronaMalik, method);
  qel_notice_stream() << "got all the end points" << std::endl;
  std::vector<int> kept = qel_without_single_pixel_channels(terrain.FlowInfo, heads);
  // The count from before the removal goes along because the kept list cannot show what was
  // dropped: with 12 heads found and 9 kept, 3 were single-pixel channels.
  qel_require_heads_beside_single_pixel_channels(kept, heads.size(), method);
  return kept;
}

// Takes the sources from the contributing-pixel raster, with no filter and no skeleton. The
// threshold is a number of cells and not an area, so the same value stands for a different
// drainage area when the cell size changes.
std::vector<int> threshold_sources(const QelRunParameters& parameters, const QelFlowInfo& flow,
                                   QelIndexRaster& contributing_pixels)
{
  const int threshold = parameters.get(keys::threshold_contributing_pixels);
  qel_notice_stream() << "\t\tI'm calculating sources using a threshold area routine." << std::endl
                      << "\t\tGetting sources from a threshold of " << threshold << " pixels." << std::endl;
  std::vector<int> sources = flow.get_sources_index_threshold(contributing_pixels, threshold);
  // The key is passed as well as the settings, so the check knows which threshold the sources came
  // from.
  qel_require_threshold_sources(sources, flow, parameters, keys::threshold_contributing_pixels);
  return sources;
}

}  // namespace

// Chooses where the channels begin, and everything downstream (junctions, basins, chi, hilltops)
// rests on that choice. A channel-heads file comes before every computed method; without one the
// switches pick the skeleton methods, and the contributing-pixel threshold is the fallback. The
// result holds node indexes of terrain.FlowInfo and is never empty when the function returns
// normally.
std::vector<int> find_sources(const QelRunParameters& parameters, QelConditionedTerrain& terrain,
                              QelIndexRaster& contributing_pixels)
{
  std::vector<int> sources;
  qel_notice_stream() << "\t Loading Sources..." << std::endl
                      << "\t Source file is... " << parameters.CHeadsFile << std::endl;
  // With a file set, the method switches are not even read, so print_wiener_channels and
  // print_perona_malik_channels have no effect in such a run.
  if (parameters.channel_heads_file_is_set())
    sources = sources_from_channel_heads_file(parameters, terrain);
  else
  {
    qel_notice_stream() << "\n\n\n\n\t\t==================================" << std::endl
                        << "\t\tThe channel head file is NULL. " << std::endl
                        << "\t\tThis means I will calculate the sources." << std::endl;
    const bool wiener = parameters.get(keys::print_wiener_channels);
    const bool perona_malik = parameters.get(keys::print_perona_malik_channels);
    if (wiener)
      sources = wiener_sources(parameters, terrain);
    // A separate test and not an else: with both switches on both methods run, and this assignment
    // replaces the Wiener heads instead of adding to them, so the Perona-Malik list is the one
    // used.
    if (perona_malik)
      sources = perona_malik_sources(parameters, terrain);
    // Reached only with both switches off. Of the three methods this is the one that reads
    // contributing_pixels.
    if (!wiener && !perona_malik)
      sources = threshold_sources(parameters, terrain.FlowInfo, contributing_pixels);
  }

  qel_notice_stream() << "\n\n================================" << std::endl
                      << "I've now ingested the channel source nodes. Yum yum. Sources are tasty." << std::endl
                      << "\t\tThe number of sources is: " << sources.size() << std::endl;
  // The last gate before the network is built. The computed methods have run checks of their own
  // by now, but the heads from a file have not been counted here before. The message lists all
  // four keys that decide the sources, since an empty list can come from any of those routes.
  if (sources.empty())
    qel_fatal("\n\n\n====================\nFATAL ERROR: there are no sources. \n"
              "The most likeley cause of this is that you tried to load a sources filename \n"
              "That was incorrect. Please check the filename and try again.\n"
              "=================================\n" +
              qel_deciding_keys_line(parameters,
                                     {QelParameterParser::channel_heads_file_key(), keys::threshold_contributing_pixels,
                                      keys::print_wiener_channels, keys::print_perona_malik_channels}));
  return sources;
}

// ===========================================================================
// Channel network and its outputs
// ===========================================================================

QelJunctionNetwork build_network(const std::vector<int>& sources, const QelFlowInfo& flow)
{
  qel_notice_stream() << "\t I am now getting the junction network..." << std::endl;
  // The sources are node indexes, so they mean something only with the flow routing they were
  // found on. Passing another QelFlowInfo here would place the channel heads on the wrong cells.
  QelJunctionNetwork network(sources, flow);
  qel_notice_stream() << "\t Got the junction network" << std::endl;
  return network;
}

// Writes the optional tables and rasters of the network. Each output stands under its own switch
// and reads only const data, so the blocks can be reordered or left out without changing another
// output or any later step.
void write_network_outputs(const QelRunParameters& parameters, const QelConditionedTerrain& terrain,
                           const QelJunctionNetwork& network, const std::vector<int>& sources,
                           const FlowRasters& rasters)
{
  const std::string prefix = parameters.output_prefix();
  const std::string& extension = parameters.DEMReadExtension;
  const QelFlowInfo& flow = terrain.FlowInfo;
  // Read here for the sources table alone. The channel and junction writers are handed the whole
  // parameters instead of this flag.
  const bool geojson_copies = parameters.get(keys::convert_csv_to_geojson);
  if (parameters.get(keys::print_channels_to_csv))
  {
    qel_notice_stream() << "\t\tprinting channels to csv..." << std::endl;
    // Only the extended table reads the elevations.
    const QelRaster elevation = parameters.get(keys::use_extended_channel_data)
                                    ? qel_on_flow_grid(terrain.DEM, terrain.FilledSurface)
                                    : QelRaster();
    // The base name goes in without an extension, unlike the sources table below. Without the
    // extended table the elevation raster is an empty one, so it must not be read in that case.
    qel_write_channel_network_table(network, flow, prefix + "_CN", elevation, parameters);
  }
  if (parameters.get(keys::print_junctions_to_csv))
  {
    qel_notice_stream() << "\t\tprinting junctions to csv..." << std::endl;
    qel_write_junction_table(network, flow, prefix + "_JN", parameters);
  }
  if (parameters.get(keys::print_sources_to_csv))
  {
    qel_notice_stream() << "\t\tprinting sources to csv..." << std::endl
                        << "===================" << std::endl
                        << "SOURCES!!" << std::endl
                        << "Sources" << std::endl
                        << "===================" << std::endl;
    // The sources are const here, so the printing call gets a copy, and nothing it does to the
    // list can reach the sources the caller goes on using.
    std::vector<int> listed = sources;
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(listed, prefix + "_sources.csv");
    // The copy is made from the csv by its name, so it has to follow the call that writes that
    // table.
    if (geojson_copies)
      qel_write_geojson_copy(flow.grid_header(), prefix + "_sources.csv", prefix + "_sources.geojson");
  }
  if (parameters.get(keys::print_channels_to_line_vector))
  {
    qel_notice_stream() << "I am going to print your channel network to a line geojson" << std::endl;
    network.PrintChannelNetworkToLineVector(flow, prefix + "_PM_CN_line", terrain.FilledSurface, rasters.DrainageArea,
                                            rasters.FlowDistance);
  }
  // The same key also switches the "_MaskedStreamNetwork" raster in write_stream_network_mask, so
  // turning it on gives two rasters, this one with the orders as the network holds them.
  if (parameters.get(keys::print_stream_order_raster))
  {
    qel_notice_stream() << "\t\tprinting stream order raster but this is really wasteful. Why don't you print to csv "
                           "instead?"
                        << std::endl;
    // The raster is a temporary that lives for this statement only, so the full grid is not held
    // through the rest of the run. The junction raster below is handled the same way.
    network.StreamOrderArray_to_QelIndexRaster().write_raster(prefix + "_SO", extension);
  }
  if (parameters.get(keys::print_junction_index_raster))
  {
    qel_notice_stream()
        << "\t\tprinting junction raster but this is really wasteful. Why don't you print to csv instead?"
        << std::endl;
    network.JunctionIndexArray_to_QelIndexRaster().write_raster(prefix + "_JI", extension);
  }
}

namespace
{

// The channel-segments raster named by the key ChannelSegments_file or by the
// parser's file key "channel segments fname"; the key wins when both are set.
std::string channel_segments_file_name(const QelRunParameters& parameters, const QelParameterParser& parser)
{
  // When neither name is set the parser's unset value is returned, so the caller has to test the
  // result with qel_file_is_set before using it as a path.
  const std::string key_value = parameters.get(keys::ChannelSegments_file);
  const std::string parser_value = parser.get_ChannelSegments_file();
  if (!qel_file_is_set(key_value))
    return parser_value;
  // Naming the same raster twice is no conflict and stays silent; the warning is for two different
  // names. With "a" under the key and "b" from the parser it warns and "a" is returned.
  if (qel_file_is_set(parser_value) && parser_value != key_value)
    qel_warning_stream().naming(keys::ChannelSegments_file.name()).naming("channel segments fname")
        << "Warning: the channel segments raster is named twice, \"" << key_value << "\" by ChannelSegments_file and \""
        << parser_value << "\" by channel segments fname; I am using the one of ChannelSegments_file." << std::endl;
  return key_value;
}

}  // namespace

// The channel cells on which hillslope traces stop: from a channel-segments
// raster or the network's stream orders, padded, with the floodplain merged in.
StreamNetworkMask build_stream_network(const QelRunParameters& parameters, const QelParameterParser& parser,
                                       const QelConditionedTerrain& terrain, const QelJunctionNetwork& network)
{
  // The steps run in a fixed order: take the cells, pad them, then merge the floodplain. An empty
  // StreamNetworkMask is a valid result too, and stands for the network's own orders; this is why
  // its write method is given the network.
  const std::string segments_file = channel_segments_file_name(parameters, parser);
  const int padding = parameters.get(keys::StreamNetworkPadding);
  const std::string floodplain = parameters.get(keys::Floodplain_file);
  const bool from_file = qel_file_is_set(segments_file);
  // Built in either case but meaningful only when from_file is true; with no segments file it is
  // just the read path.
  const std::string name = parameters.ReadPath + segments_file;
  if (from_file)
    qel_notice_stream() << "\tGetting stream network from Channel segments file... " << name << std::endl;
  else
  {
    qel_notice_stream() << "\tGetting stream network from source nodes..." << std::endl;
    // Padding and the floodplain change the mask, so it then has a grid of
    // its own; otherwise it is the network's orders as they are.
    if (padding <= 0 && !qel_file_is_set(floodplain))
      return StreamNetworkMask();
  }
  // A raster from a file has to be brought onto the flow grid, while the network's orders are on
  // it already. Either way cells is a grid of this function's own, so padding and merging leave
  // the network untouched.
  QelIndexRaster cells = from_file ? index_raster_on_flow_grid(terrain, name, parameters)
                                   : network.StreamOrderArray_to_QelIndexRaster();

  // Zero and negative paddings both leave the cells as they are, in step with the padding <= 0
  // test of the early return above.
  if (padding > 0)
  {
    qel_notice_stream() << "\tPadding the stream network by " << padding << " pixels..." << std::endl;
    // Padding comes before the merge, so it widens the channels only. Done after it, the edge of
    // the floodplain would grow by the same number of pixels.
    cells.PadRaster(padding);
  }

  if (qel_file_is_set(floodplain))
  {
    qel_notice_stream() << "\n\n\n=============================" << std::endl
                        << "\tCombining the channelnetwork and floodplain masks..." << std::endl;
    // The floodplain is named from the working directory, not the read path.
    const std::string floodplain_raster = parameters.raster_path_of(keys::Floodplain_file, "", "the floodplain mask");
    // Put on the flow grid first, as the merge combines two rasters cell by cell.
    cells.MergeIndexRasters(index_raster_on_flow_grid(terrain, floodplain_raster, parameters));
  }
  return StreamNetworkMask(std::move(cells));
}

// ===========================================================================
// Base-level junctions, the channels and the basins
// ===========================================================================

namespace
{
// The base-level junctions file named by the key or by the parser's file key
// (the key wins), with the read path added to a name without a "/".
std::string baselevel_junctions_file_name(const QelRunParameters& parameters, QelParameterParser& parser)
{
  qel_notice_stream() << "\n\n\n======================================" << std::endl
                      << "\tNow I am going to deal with the baselevel junctions. " << std::endl;
  std::string name = qel_choose_baselevel_junctions_file(
      parameters.get(keys::BaselevelJunctions_file), parser.get_BaselevelJunctions_file(),
      "No baselevel junctions file found. I'll need to do a bit more checking to see what to do.");
  qel_notice_stream() << "\n\nI need to check your baselevel junctions file, to see if it is in the correct path. "
                      << std::endl;
  // This runs even when no file was named, and select_baselevel_junctions tests the result with
  // qel_file_is_set. An unset name therefore has to come out of this call still unset, or the run
  // would try to read it as a file.
  name = parser.check_for_path_and_add_read_path_if_required(name);
  qel_notice_stream() << "\n\nThe BaselevelJunctions_file is: " << name << std::endl;
  return name;
}

// Finds junctions for the outlet points listed by latitude and longitude. The list is preliminary:
// the caller still prunes the basins that drain to the edge of the DEM, so fewer may remain than
// are printed here.
std::vector<int> baselevel_junctions_from_outlets(const QelRunParameters& parameters,
                                                  const QelConditionedTerrain& terrain,
                                                  const QelJunctionNetwork& network)
{
  // ReadPath is put before the name in every case. The base-level junctions file differs in this:
  // it gets the read path only when its name has no "/".
  const std::string outlets =
      parameters.ReadPath + parameters.required_file(keys::basin_outlet_csv,
                                                     keys::get_basins_from_outlets.name() + ": true",
                                                     QelFileKind::Table);
  qel_notice_stream() << "I am going to get basins lat-long coordinates" << std::endl
                      << "The file is: " << outlets << std::endl;
  // The search radius is counted in nodes, so its length on the ground changes with the cell size.
  // An outlet that snaps to no junction adds none, which is the case why_no_basin reports when the
  // list is empty.
  const std::vector<int> junctions = network.snap_point_locations_to_upstream_junctions_from_latlong_csv(
      outlets, parameters.get(keys::search_radius_nodes), parameters.get(keys::threshold_stream_order_for_snapping),
      terrain.FlowInfo, terrain.DEMHeader);
  qel_notice_stream() << "My preliminary list of baselevel junctions is:" << std::endl;
  for (int junction : junctions)
    qel_notice_stream() << junction << std::endl;
  return junctions;
}

// Picks junctions by the size of their basins. Both limits are cell counts, matched to
// contributing_pixels, and have to be scaled by hand when the DEM's resolution changes.
std::vector<int> baselevel_junctions_by_basin_size(const QelRunParameters& parameters,
                                                   const QelConditionedTerrain& terrain,
                                                   const QelJunctionNetwork& network,
                                                   const QelIndexRaster& contributing_pixels)
{
  const int lower = parameters.get(keys::minimum_basin_size_pixels);
  const int upper = parameters.get(keys::maximum_basin_size_pixels);
  qel_notice_stream() << "I am going to get baselevel junctions using an algorithm." << std::endl
                      << "\tRemoving basins with fewer than " << lower << " pixels" << std::endl
                      << "The pixel limits are: lower: " << lower << " and upper: " << upper << std::endl;
  // Besides the size window this call removes basins nested in another one and basins touched by
  // nodata. The caller's edge pruning still runs on what is left.
  const std::vector<int> junctions = network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
      terrain.FlowInfo, terrain.FilledSurface, contributing_pixels, lower, upper);
  qel_notice_stream() << "\tNow I have " << junctions.size() << " baselelvel junctions." << std::endl;
  return junctions;
}

// Why the selection left no base-level junction, for the warning and the
// stop of an output that needs a basin. Worked out only then: it counts the
// basins of the size window that the edge and nodata test removed.
std::string why_no_basin(const QelRunParameters& parameters, const QelConditionedTerrain& terrain,
                         const QelJunctionNetwork& network, const QelIndexRaster& contributing_pixels,
                         std::size_t selected)
{
  // The count from before the edge pruning tells the two cases apart: with 0 nothing snapped, and
  // with 4, say, four junctions were found and the pruning then removed all of them.
  if (parameters.get(keys::get_basins_from_outlets))
    return selected == 0 ? "no outlet point of basin_outlet_csv snapped to a junction of the channel network"
                         : "the basin of every outlet point of basin_outlet_csv drains to the edge of the DEM";
  const int lower = parameters.get(keys::minimum_basin_size_pixels);
  const int upper = parameters.get(keys::maximum_basin_size_pixels);
  const std::string window = std::to_string(lower) + " and " + std::to_string(upper) +
                             " cells (minimum_basin_size_pixels and maximum_basin_size_pixels)";
  // The same window is searched again by the variant that keeps edge basins. A count above zero
  // shows that basins of the right size exist and were lost to the edge or nodata test; zero shows
  // that the window itself matched nothing.
  const std::size_t in_window = network
                                    .Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_Keep_Edge(
                                        terrain.FlowInfo, terrain.FilledSurface, contributing_pixels, lower, upper)
                                    .size();
  if (in_window == 0)
    return "no junction of the channel network drains between " + window;
  const QelRaster& dem = terrain.DEM;
  // Wide enough for large grids: 50,000 by 50,000 cells are 2,500,000,000, above the 2,147,483,647
  // a 32-bit int can hold.
  long long nodata_cells = 0;
  for (int row = 0; row < dem.get_NRows(); ++row)
    for (int col = 0; col < dem.get_NCols(); ++col)
      nodata_cells += dem.get_data_element(row, col) == static_cast<float>(dem.get_NoDataValue());
  // The wording follows the count: 1 gives "the one basin that drains between", 3 gives "each of
  // the 3 basins that drain between". Both are singular subjects, so the verb "reaches" below fits
  // either.
  const std::string basins = in_window == 1 ? "the one basin that drains between " + window
                                             : "each of the " + std::to_string(in_window) +
                                                   " basins that drain between " + window + ", none inside another,";
  const std::string nodata = nodata_cells == 0 ? ""
                             : nodata_cells == 1
                                 ? " or its one nodata cell"
                                 : " or one of its " + std::to_string(nodata_cells) + " nodata cells";
  // Like the other reasons, this starts in lower case and has no full stop, because the callers
  // set it after a colon and add the stop themselves. Keep that form for any new reason.
  return basins + " reaches the edge of the DEM" + nodata + ", where its drainage area and chi would be wrong";
}

void print_junction_report(const std::vector<int>& junctions)
{
  qel_notice_stream() << "I have finished with the baselevel junctions. They are: " << std::endl;
  for (std::size_t i = 0; i < junctions.size(); ++i)
  {
    qel_notice_stream() << junctions[i] << "  ";
    if (i % 10 == 0)
      qel_notice_stream() << std::endl;
  }
  qel_notice_stream() << std::endl << "======================================" << std::endl << "\n\n" << std::endl;
}

}  // namespace

// Settles which basins the run analyses. A junctions file comes first, then the outlet points if
// their switch is on, then the size window, and whichever list results goes through the same edge
// pruning. An empty selection is not fatal here: it leaves with NoBasinReason filled, and an
// output that cannot do without a basin, such as write_basin_raster, stops the run with that
// reason.
BaselevelSelection select_baselevel_junctions(const QelRunParameters& parameters, QelParameterParser& parser,
                                              const QelConditionedTerrain& terrain, const QelJunctionNetwork& network,
                                              const QelIndexRaster& contributing_pixels)
{
  const std::string name = baselevel_junctions_file_name(parameters, parser);
  std::vector<int> junctions;
  const bool from_file = qel_file_is_set(name);
  if (from_file)
    junctions = qel_read_baselevel_junctions(name, network.get_NJunctions());
  else
  {
    qel_notice_stream() << "\tI didn't find a baselevel junctions file. Checking to see if I use lat-long."
                        << std::endl;
    junctions = parameters.get(keys::get_basins_from_outlets)
                    ? baselevel_junctions_from_outlets(parameters, terrain, network)
                    : baselevel_junctions_by_basin_size(parameters, terrain, network, contributing_pixels);
  }
  qel_notice_stream() << "\tPruning junctions that drain to the edge of the DEM..." << std::endl;
  // Junction numbers that are no junction of the network are left out with a
  // warning by the pruning.
  BaselevelSelection selection;
  // The unpruned list is kept beside the pruned one, since its size is needed twice below: for the
  // check on a file and for the reason why no basin is left.
  selection.Junctions =
      network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, terrain.FlowInfo, terrain.FilledSurface);
  const std::vector<int>& selected = selection.Junctions;
  print_junction_report(selected);
  // A file has its own check, made before the general test for an empty selection, because the
  // reasons of why_no_basin speak only of outlet points and the size window.
  if (from_file)
    qel_require_junctions_left_from_file(name, junctions.size(), selected.size());
  if (selected.empty())
  {
    const std::vector<QelKeyName> deciding = {keys::BaselevelJunctions_file, keys::get_basins_from_outlets,
                                              keys::minimum_basin_size_pixels, keys::maximum_basin_size_pixels,
                                              keys::threshold_contributing_pixels};
    // The warning takes the keys as plain strings, while the line in its text is made from the key
    // objects; both come from the one list above, so they cannot drift apart.
    std::vector<std::string> names;
    for (const QelKeyName& key : deciding)
      names.push_back(key.str());
    // Gets the number of junctions from before the pruning. The size of selected is zero in this
    // branch and would always read as outlets that did not snap.
    selection.NoBasinReason = why_no_basin(parameters, terrain, network, contributing_pixels, junctions.size());
    qel_warning("Warning: no base-level junction is left, so no basin will be analysed: " + selection.NoBasinReason +
                    ". The basin, chi and hilltop outputs of this run will hold no basin.\n" +
                    qel_deciding_keys_line(parameters, deciding) + "\n",
                0, names);
  }
  return selection;
}

namespace
{

// Only pointers are held, so the texts must outlive the call; the string literals passed by
// extract_basin_channels do.
void print_framed(const std::vector<const char*>& lines)
{
  const char* const frame = "=====================================================";
  qel_notice_stream() << "\n\n" << frame << std::endl;
  for (const char* line : lines)
    qel_notice_stream() << line << std::endl;
  qel_notice_stream() << frame << std::endl;
}

}  // namespace

// Turns the base-level junctions into the channels that the chi steps work on. Sources, Outlets
// and Baselevels are filled by one call and later handed on together by fill_chi_store, so they
// should not be sorted or filtered one at a time. The switch decides only how far downstream the
// channels run.
BasinChannels extract_basin_channels(const QelRunParameters& parameters, const QelFlowInfo& flow,
                                     const QelJunctionNetwork& network, const std::vector<int>& baselevel_junctions,
                                     const QelRaster& flow_distance)
{
  BasinChannels channels;
  const int n_nodes_to_visit = parameters.get(keys::n_nodes_to_visit);
  if (parameters.get(keys::extend_channel_to_node_before_receiver_junction))
  {
    print_framed({"I am now getting the channels by basin.",
                  "  These channels extend below the junction to the channel that stops",
                  "  just before the receiver junction. This option is used to remain",
                  "  consitent with basin ordering, since a 2nd order basin will begin",
                  "  at the channel one node upslope of the most upstream 3rd order junction.",
                  "  If you simply want the channel starting from the selcted junction, ", "  set the option:",
                  "    extend_channel_to_node_before_receiver_junction", "  to false."});
    // Here a channel goes on below its selected junction and stops just before the receiver
    // junction, so chi profiles can include nodes downstream of the junction itself.
    network.get_overlapping_channels_to_downstream_outlets(flow, baselevel_junctions, flow_distance, channels.Sources,
                                                           channels.Outlets, channels.Baselevels, n_nodes_to_visit);
  }
  else
  {
    print_framed({"I am now getting the channels by basin.",
                  "  These channels will start from the baselevel junctions selected. ",
                  "  If you want them to extend to below the junction to the channel that stops",
                  "  just before the receiver junction, then set the option:",
                  "    extend_channel_to_node_before_receiver_junction", "  to true."});
    // Here the channels begin at the selected junctions, with no reach below them. The arguments
    // are the same as in the other branch, so the switch changes nothing in how the result is
    // used.
    network.get_overlapping_channels(flow, baselevel_junctions, flow_distance, channels.Sources, channels.Outlets,
                                     channels.Baselevels, n_nodes_to_visit);
  }
  // The basins of these junctions are painted when the hilltop steps first
  // read them (CouplingRun::basins).
  qel_notice_stream() << "\tExtracting basins..." << std::endl;
  return channels;
}

}  // namespace coupling
