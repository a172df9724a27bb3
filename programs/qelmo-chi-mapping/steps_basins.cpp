// The channel network of a chi-mapping run and the basins its analyses
// treat: sources from a threshold or a channel-heads file, the network and
// its tables and rasters, then basins from a junctions file, from outlet
// points, in a size window or by area.
#include "steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "flow/QelFlowPathLength.hpp"
#include "keys.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelReport.hpp"

namespace chi_mapping
{
namespace
{
namespace keys = chi_mapping_keys;

// The channel-heads file is read by its x and y columns; its name is taken
// with or without ".csv".
std::vector<int> sources_from_channel_heads_file(const QelFlowInfo& flow, const QelRunParameters& parameters)
{
  // The path and the name are joined as they stand, with no separator put between them, so
  // ReadPath has to end in its own.
  std::string name = parameters.ReadPath + parameters.CHeadsFile;
  qel_notice_stream() << "Loading channel heads from the file: " << name << std::endl;
  const std::string csv = ".csv";
  // The length test has to come first: for a name shorter than four characters the subtraction
  // would wrap round and compare would throw. "data/heads.csv" has 14 characters, matches from
  // position 10 and becomes "data/heads". The match is case-sensitive, so "heads.CSV" keeps its
  // ending.
  if (name.size() >= csv.size() && name.compare(name.size() - csv.size(), csv.size(), csv) == 0)
    name.erase(name.size() - csv.size());
  // The extension goes in as an argument of its own, which is why it was taken off the name above.
  const std::vector<int> sources = flow.Ingest_Channel_Heads(name, "csv", 2, parameters.RasterReading);
  qel_notice_stream() << "\t Got sources!" << std::endl;
  return sources;
}

// Picks the sources from the grid of contributing pixels alone. The count is reported before it is
// checked, so the log shows how many sources the threshold gave even when the check ends the run.
std::vector<int> sources_from_threshold(const QelFlowInfo& flow, const QelRunParameters& parameters,
                                        const QelIndexRaster& contributing_pixels)
{
  // Counted in cells, so the area it stands for changes with the DEM's resolution: 1000 pixels are
  // 0.1 km^2 on 10 m cells and 0.9 km^2 on 30 m cells.
  const int threshold = parameters.get(keys::threshold_contributing_pixels);
  qel_notice_stream() << std::endl
                      << std::endl
                      << std::endl
                      << qel_rule(34) << std::endl
                      << "The channel head file is null. " << std::endl
                      << "Getting sources from a threshold of " << threshold << " pixels." << std::endl;
  const std::vector<int> sources =
      flow.get_sources_index_threshold(contributing_pixels, threshold);
  qel_notice_stream() << "The number of sources is: " << sources.size() << std::endl;
  // The key is passed along with the sources so that the check can name the setting that decided
  // them.
  qel_require_threshold_sources(sources, flow, parameters, keys::threshold_contributing_pixels);
  return sources;
}
}  // namespace

void write_d8_drainage_area(const QelRaster& drainage_area, const QelRunParameters& parameters)
{
  // The extension the DEM was read with is used for writing too, so the raster comes out in the
  // format of the input.
  drainage_area.write_raster(parameters.output_prefix() + "_d8_area", parameters.DEMReadExtension);
}

// A channel-heads file, once set, takes precedence: the threshold is then not read here and
// contributing_pixels goes unused.
std::vector<int> find_sources(const QelFlowInfo& flow, const QelRunParameters& parameters,
                              const QelIndexRaster& contributing_pixels)
{
  qel_notice_stream() << "\t Loading Sources..." << std::endl
                      << "\t Source file is... " << parameters.CHeadsFile << std::endl;
  return parameters.channel_heads_file_is_set() ? sources_from_channel_heads_file(flow, parameters)
                                                : sources_from_threshold(flow, parameters, contributing_pixels);
}

// Each switch is tested on its own, so the outputs can be combined freely. File names are the
// run's prefix plus a fixed suffix. A GeoJSON copy is made from a csv already on disk, so it has
// to follow the call that writes that csv.
void write_network_outputs(const QelJunctionNetwork& network, const std::vector<int>& sources,
                           const QelConditionedTerrain& terrain, const QelFlowRasters& flow_rasters,
                           const QelRunParameters& parameters)
{
  const QelFlowInfo& flow = terrain.FlowInfo;
  const std::string prefix = parameters.output_prefix();
  const bool geojson_copies = parameters.get(keys::convert_csv_to_geojson);
  if (parameters.get(keys::print_channels_to_csv))
  {
    qel_notice_stream() << "I am going to print the channel network." << std::endl;
    qel_write_channel_network_table(network, flow, prefix + "_CN", terrain.FilledSurface, parameters);
  }
  if (parameters.get(keys::create_network))
  {
    const int link_length = parameters.get(keys::link_length);
    qel_notice_stream() << "LINK LENGTH: " << link_length << std::endl;
    // CreateNetwork gets the file name without an extension, while the copy below opens the same
    // name with ".csv"; the two have to be changed together.
    network.CreateNetwork(flow, link_length, terrain.FilledSurface, flow_rasters.FlowDistance,
                          flow_rasters.DrainageArea, prefix + "_network_nodes");
    if (geojson_copies)
      qel_write_geojson_copy(flow.grid_header(), prefix + "_network_nodes.csv", prefix + "_network_nodes.geojson");
  }
  if (parameters.get(keys::print_junctions_to_csv))
  {
    qel_notice_stream() << "I am writing the junctions to csv." << std::endl;
    qel_write_junction_table(network, flow, prefix + "_JN", parameters);
  }
  if (parameters.get(keys::print_sources_to_csv))
  {
    // The same sources go out twice, once by latitude and longitude and once by row and column.
    // Only the first table is turned into GeoJSON, which needs geographic coordinates.
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(sources, prefix + "_ATsources.csv");
    flow.print_vector_of_nodeindices_to_csv_file(sources, prefix + "_ATsources_rowcol.csv");
    if (geojson_copies)
      qel_write_geojson_copy(flow.grid_header(), prefix + "_ATsources.csv", prefix + "_ATsources.geojson");
  }
  if (parameters.get(keys::print_sources_to_raster))
    flow.write_NodeIndexVector_to_QelIndexRaster(sources)
        .write_raster(prefix + "_AT_CH_old", parameters.DEMReadExtension);
  // Called whatever the switches above say; the parameters go along so that the choice of rasters
  // is made inside.
  qel_write_network_rasters(network, prefix, parameters);
}

namespace
{
// What the basin selection reads.
struct BasinSelection
{
    // The fields are references, so a selection is valid only as long as the arguments of
    // select_basins, which builds it on its stack. Don't store one beyond that call.
    const QelJunctionNetwork& Network;
    const QelFlowInfo& Flow;
    const QelRaster& Filled;
    const QelRasterInfo& DEMHeader;
    const QelRunParameters& Parameters;
    // As the fix-ups left it ("NULL" for none).
    const std::string& BaselevelJunctionsFile;
    // Upstream cell counts, in the same unit as the minimum and maximum basin sizes they are
    // pruned by.
    const QelIndexRaster& ContributingPixels;
};

// Junctions named in the baselevel-junctions file, without numbers that are
// no junction of this network (a file of none leaves no basin, which stops
// the run); pruned of edge-influenced basins unless test_drainage_boundaries
// is off.
std::vector<int> basins_from_junctions_file(const BasinSelection& selection)
{
  // The network's junction count goes along so that the numbers in the file can be checked against
  // this network.
  std::vector<int> junctions =
      qel_read_baselevel_junctions(selection.BaselevelJunctionsFile, selection.Network.get_NJunctions());
  // Returning here also skips the check on what the pruning left; an empty list is then caught by
  // the test at the end of select_basins.
  if (!selection.Parameters.get(keys::test_drainage_boundaries))
    return junctions;
  qel_notice_stream() << "I am pruning junctions that are influenced by the edge of the DEM!" << std::endl
                      << "This is necessary because basins draining to the edge will have incorrect chi values."
                      << std::endl;
  // Kept apart from the list that was read, because the check below compares the two sizes: five
  // junctions read and none kept is a different case from none read.
  const std::vector<int> kept =
      selection.Network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, selection.Flow, selection.Filled);
  qel_require_junctions_left_from_file(selection.BaselevelJunctionsFile, junctions.size(), kept.size(),
                                       keys::test_drainage_boundaries.name());
  return kept;
}

// Shared by the outlet-point and the by-area selection. The result is the returned list; a caller
// that still needs the junctions as they were has to copy them first, as basins_from_outlet_points
// does.
std::vector<int> prune_basins_draining_to_the_edge(const BasinSelection& selection, std::vector<int>& junctions)
{
  qel_notice_stream() << std::endl << std::endl << "I am going to remove basins draining to the edge." << std::endl;
  return selection.Network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, selection.Flow, selection.Filled);
}

// Where the window search put an outlet point: down its own flow path, or
// (when the window found a channel of higher order beside the path) in a
// straight line, in cells across the window and metres between the cell
// centres. An outlet on a tributary carried to the trunk shows here.
void print_outlet_move(const BasinSelection& selection, const std::string& outlet_file, int point, float x, float y,
                       int snapped_node, int junction)
{
  const QelFlowInfo& flow = selection.Flow;
  // Looked up without the in-raster test that warn_outlet_left_out makes, because only points the
  // snapping accepted are passed in here.
  const int start = flow.get_node_index_of_coordinate_point(x, y);
  // Reached tells whether the snapped node lies downstream of the point on its own flow path; if
  // it doesn't, the length of that path says nothing about the move.
  const QelFlowPathLength path = qel_flow_path_length(flow, start, snapped_node);
  std::string move;
  if (path.Reached)
    move = qel_cells_and_metres(path.Cells, path.Metres) + " down its flow path";
  else
  {
    const int row_step = std::abs(flow.row_of_node(snapped_node) - flow.row_of_node(start));
    const int col_step = std::abs(flow.col_of_node(snapped_node) - flow.col_of_node(start));
    // Metres are measured along the diagonal, cells along the longer side, as a square search
    // window counts them. A move of 3 rows and 4 columns on 10 m cells gives hypot 5, so 50 m, but
    // 4 cells.
    const double metres = std::hypot(row_step, col_step) * flow.get_DataResolution();
    move = qel_cells_and_metres(std::max(row_step, col_step), metres) +
           " in a straight line, off its flow path,";
  }
  qel_notice_stream() << "The outlet point " << point << " of " << outlet_file << " moved " << move
                      << " to channel node " << snapped_node << ", junction " << junction << " of stream order "
                      << selection.Network.get_StreamOrder_of_Node(flow, snapped_node) << "." << std::endl;
}

// Why the window search found no channel for an outlet point: it lies off
// the routed DEM, or its flow path reaches its base level without coming
// within the search radius of a channel of the order.
void warn_outlet_left_out(const BasinSelection& selection, const std::string& outlet_file, int point, float x,
                          float y, int search_radius, int minimum_stream_order)
{
  const QelFlowInfo& flow = selection.Flow;
  // The in-raster test guards the node lookup. A point off the grid and a point on a nodata cell
  // both end up as NoDataValue, so one message serves for both.
  const int start = flow.check_if_point_is_in_raster(x, y) ? flow.get_node_index_of_coordinate_point(x, y)
                                                           : flow.get_NoDataValue();
  if (start == flow.get_NoDataValue())
  {
    qel_warning_stream().counting(1).naming(keys::basin_outlet_csv.name())
        << "The outlet point " << point << " of " << outlet_file << " is left out: it lies off the DEM or on a "
        << "nodata cell." << std::endl;
    return;
  }
  // The base level is where the flow path of this node ends, so the path is complete and Reached
  // need not be tested, unlike in print_outlet_move.
  const int base_level = flow.retrieve_base_level_node(start);
  const QelFlowPathLength path = qel_flow_path_length(flow, start, base_level);
  // This warning names the search radius as its key, while the one above names the outlet file:
  // there the coordinates are the cause, here the distance to a large enough channel.
  qel_warning_stream().counting(1).naming(keys::search_radius_nodes.name())
      << "The outlet point " << point << " of " << outlet_file << " is left out: its flow path runs "
      << qel_cells_and_metres(path.Cells, path.Metres) << " down to its base level at node " << base_level
      << " without passing within search_radius_nodes (" << search_radius << ") cells of a channel of stream order "
      << minimum_stream_order << " or more." << std::endl;
}

// The basins of the outlet points that the edge test removed, each named;
// true when it removed any.
bool report_outlets_removed_by_edge_test(const std::vector<int>& points, const std::vector<int>& tested,
                                         const std::vector<int>& kept)
{
  // points and tested run in parallel, entry k of both being the same outlet; kept is only
  // searched, so its order doesn't matter. With points {0, 2, 5}, tested {11, 7, 11} and kept
  // {11}, only point 2 is reported. Two points on one removed junction are each reported.
  const std::set<int> kept_junctions(kept.begin(), kept.end());
  bool removed_any = false;
  for (std::size_t k = 0; k < tested.size(); ++k)
  {
    if (kept_junctions.count(tested[k]) != 0)
      continue;
    removed_any = true;
    qel_warning_stream().counting(1).naming(keys::test_drainage_boundaries.name())
        << "The edge test (test_drainage_boundaries: true) removed the basin of outlet point " << points[k]
        << " (junction " << tested[k] << "): the basin reaches the DEM's edge or nodata." << std::endl;
  }
  return removed_any;
}

// Outlet points snapped to channels of order 2 or more; the junctions found,
// in point order, without edge-influenced and nested basins.
std::vector<int> basins_from_outlet_points(const BasinSelection& selection)
{
  const QelRunParameters& parameters = selection.Parameters;
  qel_notice_stream() << "I am getting your basins from a list of nodes. " << std::endl;
  const std::string outlet_file =
      parameters.ReadPath +
      parameters.required_file(keys::basin_outlet_csv, keys::get_basins_from_outlets.name() + ": true",
                               QelFileKind::Table);
  qel_notice_stream() << "The basin file is: " << outlet_file << std::endl;
  // The selection holds the header as const; the reader is given a local copy that may be
  // modified.
  QelRasterInfo dem_header = selection.DEMHeader;
  const QelSpatialCSVReader outlets(dem_header, outlet_file);
  // Comes before any coordinate is used, so that an outlet table without usable points is dealt
  // with here and not as a failed search further down.
  outlets.require_points("basin outlets (basin_outlet_csv)", false);
  const std::vector<double> latitudes = outlets.get_latitude();
  const std::vector<double> longitudes = outlets.get_longitude();
  qel_notice_stream() << "I am reading the following samples: " << std::endl;
  // Bounded by both columns, so columns of unequal length can't be read past their end.
  for (std::size_t i = 0; i < latitudes.size() && i < longitudes.size(); ++i)
    qel_notice_stream() << "Ingested point number: " << i << " lat: " << latitudes[i] << " long: " << longitudes[i]
                        << std::endl;

  // Map coordinates in single precision: near 5,000,000 neighbouring values lie 0.5 apart, which
  // limits how finely a point can be placed within its cell.
  std::vector<float> xs, ys;
  outlets.get_x_and_y_from_latlong(xs, ys);
  const int search_radius = parameters.get(keys::search_radius_nodes);
  qel_notice_stream() << "The search radius is: " << search_radius << std::endl;
  // Order 1 channels are the headwater reaches above the first confluence, so a point on one has
  // to find a larger channel within reach. The same constant feeds the warning text, which keeps
  // message and search in agreement.
  const int minimum_stream_order = 2;
  std::vector<int> valid_points, snapped_nodes, junctions;
  // Fills three parallel lists: for entry k, valid_points[k] is the index of the point in xs and
  // ys, snapped_nodes[k] its channel node and junctions[k] its junction.
  selection.Network.snap_point_locations_to_channels(xs, ys, search_radius, minimum_stream_order, selection.Flow,
                                                     valid_points, snapped_nodes, junctions);
  qel_notice_stream() << "The number of valid points is: " << valid_points.size() << std::endl;
  // Every point in order: where it moved, or why it is left out.
  std::size_t k = 0;
  // Walks all points and the accepted ones side by side; k advances only on a match, so
  // valid_points has to be in ascending order. With four points and valid_points {0, 2}, points 0
  // and 2 are printed as moved and points 1 and 3 get a warning, the last because k has reached
  // the end.
  for (std::size_t point = 0; point < xs.size(); ++point)
  {
    if (k < valid_points.size() && static_cast<std::size_t>(valid_points[k]) == point)
    {
      print_outlet_move(selection, outlet_file, valid_points[k], xs[point], ys[point], snapped_nodes[k], junctions[k]);
      ++k;
    }
    else
      warn_outlet_left_out(selection, outlet_file, static_cast<int>(point), xs[point], ys[point], search_radius,
                           minimum_stream_order);
  }
  bool edge_test_removed = false;
  if (parameters.get(keys::test_drainage_boundaries))
  {
    // Copied before pruning, since junctions is overwritten on the next line and the report needs
    // the list that still lines up with valid_points.
    const std::vector<int> snapped_junctions = junctions;
    junctions = prune_basins_draining_to_the_edge(selection, junctions);
    edge_test_removed = report_outlets_removed_by_edge_test(valid_points, snapped_junctions, junctions);
  }
  const std::string deciding = qel_deciding_keys_line(
      parameters, {keys::basin_outlet_csv, keys::search_radius_nodes, keys::threshold_contributing_pixels,
                   keys::test_drainage_boundaries});
  // Has to be tested before the general message below, which would send the user to check
  // coordinates although the points did snap to channels.
  if (junctions.empty() && edge_test_removed)
    qel_fatal("I did not find any valid basins from your outlet. The edge test (test_drainage_boundaries: true) "
              "removed the basin of every outlet that snapped to a channel, as named above; set "
              "test_drainage_boundaries: false to keep basins that reach the DEM's edge or nodata (their drainage "
              "area and chi may be incomplete).\n" +
              deciding);
  if (junctions.empty())
    qel_fatal("I did not find any valid basins from your outlet. Check your latitude and longitude (WGS84) "
              "columns.\n" +
              deciding);
  // Nesting is judged only among the basins that passed the edge test, so a basin removed there
  // can't displace another. A single basin has nothing to be nested in.
  if (junctions.size() > 1)
    junctions = selection.Network.Prune_Junctions_If_Nested(junctions, selection.Flow, selection.ContributingPixels);
  qel_notice_stream() << " I finished the basin selection from outlets." << std::endl;
  return junctions;
}

// Base-level junctions of basins large enough, then either the largest
// complete basin of each or those not draining to the edge.
std::vector<int> basins_by_area(const BasinSelection& selection)
{
  const QelRunParameters& parameters = selection.Parameters;
  const int smallest = parameters.get(keys::minimum_basin_size_pixels);
  std::vector<int> base_levels = selection.Network.get_BaseLevelJunctions();
  qel_notice_stream() << "Removing basins with fewer than " << smallest << " pixels" << std::endl;
  // The minimum size applies to the whole base-level basin. With a minimum of 5000, a basin of
  // 6000 pixels passes, yet the complete basin picked inside it below may hold fewer than 5000, as
  // that call isn't given the minimum.
  std::vector<int> junctions =
      selection.Network.Prune_Junctions_Area(base_levels, selection.Flow, selection.ContributingPixels, smallest);
  qel_notice_stream() << "Now I have " << junctions.size() << " baselelvel junctions left. " << std::endl;
  // Takes precedence over test_drainage_boundaries, which isn't read when this is on. With both
  // off, basins that reach the edge stay in the list.
  if (parameters.get(keys::find_largest_complete_basins))
  {
    qel_notice_stream() << "I am looking for the largest basin not influenced by nodata within all baselevel nodes."
                        << std::endl;
    return selection.Network.Prune_To_Largest_Complete_Basins(junctions, selection.Flow, selection.Filled,
                                                              selection.ContributingPixels);
  }
  if (parameters.get(keys::test_drainage_boundaries))
    return prune_basins_draining_to_the_edge(selection, junctions);
  return junctions;
}

std::vector<int> basins_by_algorithm(const BasinSelection& selection)
{
  const QelRunParameters& parameters = selection.Parameters;
  qel_notice_stream() << "To reiterate, there is no base level junction file. I am going to select basins for you "
                         "using an algorithm. "
                      << std::endl;
  // The order of the tests is the precedence: outlet points win over the size window, and
  // selection by area is what remains when neither is asked for.
  if (parameters.get(keys::get_basins_from_outlets))
    return basins_from_outlet_points(selection);
  if (parameters.get(keys::find_complete_basins_in_window))
  {
    qel_notice_stream() << "I am going to look for basins in a pixel window that are not influended by nodata."
                        << std::endl
                        << "I am also going to remove any nested basins." << std::endl;
    // Edge-influenced and nested basins are dropped within this one call, so
    // test_drainage_boundaries has no say on this branch.
    return selection.Network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
        selection.Flow, selection.Filled, selection.ContributingPixels,
        parameters.get(keys::minimum_basin_size_pixels), parameters.get(keys::maximum_basin_size_pixels));
  }
  return basins_by_area(selection);
}

// The keys that chose the basins of this run, for the message of a run left
// without one.
std::vector<QelKeyName> basin_deciding_keys(const BasinSelection& selection)
{
  // The chain below repeats the precedence of select_basins and basins_by_algorithm. A change to
  // the order there has to be made here too, or the message will name keys that did not decide the
  // run.
  const QelRunParameters& parameters = selection.Parameters;
  std::vector<QelKeyName> deciding;
  if (parameters.get(keys::force_all_basins))
    deciding = {keys::force_all_basins};
  else if (qel_file_is_set(selection.BaselevelJunctionsFile))
    deciding = {keys::BaselevelJunctions_file};
  else if (parameters.get(keys::get_basins_from_outlets))
    deciding = {keys::get_basins_from_outlets, keys::basin_outlet_csv, keys::search_radius_nodes};
  else if (parameters.get(keys::find_complete_basins_in_window))
    deciding = {keys::find_complete_basins_in_window, keys::minimum_basin_size_pixels,
                keys::maximum_basin_size_pixels};
  else
    deciding = {keys::minimum_basin_size_pixels, keys::find_largest_complete_basins,
                keys::test_drainage_boundaries};
  // Added for every way of selecting, because the junctions come from a network whose sources this
  // threshold can set.
  deciding.push_back(keys::threshold_contributing_pixels);
  // These two filters run after any selection and can empty its list, so they are named when on.
  // std::cref puts references in the braced list, which avoids copying the key objects.
  for (const QelBoolKey& key :
       {std::cref(keys::only_take_largest_basin), std::cref(keys::remove_basins_by_outlet_elevation)})
    if (parameters.get(key))
      deciding.push_back(key);
  return deciding;
}

}  // namespace

std::vector<std::string> outlet_latitude_needs(const QelRunParameters& parameters,
                                               const std::string& baselevel_junctions_file)
{
  const bool from_junctions_file = qel_file_is_set(baselevel_junctions_file);
  // Follows the precedence of select_basins: forcing all basins or setting a junctions file means
  // the outlet table isn't opened, and a run shouldn't be held to latitudes for a table it doesn't
  // read.
  if (!parameters.get(keys::get_basins_from_outlets) || parameters.get(keys::force_all_basins) || from_junctions_file)
    return {};
  // The path is joined in the same way as in basins_from_outlet_points, so both speak of the same
  // file.
  return qel_point_table_latitude_need("outlet points", parameters.ReadPath + parameters.get(keys::basin_outlet_csv),
                                       keys::basin_outlet_csv.name() + ", read as get_basins_from_outlets asks");
}

std::vector<int> select_basins(const QelJunctionNetwork& network, const QelConditionedTerrain& terrain,
                               const QelRunParameters& parameters, const std::string& baselevel_junctions_file,
                               const QelIndexRaster& contributing_pixels)
{
  // The arguments bind to the fields in the order of their declaration, so reordering the struct
  // means reordering this list.
  const BasinSelection selection{network, terrain.FlowInfo, terrain.FilledSurface, terrain.DEMHeader,
                                 parameters, baselevel_junctions_file, contributing_pixels};
  std::vector<int> basins;
  // Forcing skips the size, edge and nesting tests altogether, even with test_drainage_boundaries
  // on; the two filters below still apply.
  if (parameters.get(keys::force_all_basins))
  {
    qel_notice_stream() << "I am forcing all the basins to be analysed" << std::endl;
    basins = network.get_BaseLevelJunctions();
  }
  else if (qel_file_is_set(baselevel_junctions_file))
    basins = basins_from_junctions_file(selection);
  else
    basins = basins_by_algorithm(selection);

  // Runs before the elevation window, so the window sees only the largest basin. Given 9000 pixels
  // with an outlet at 50 m, 4000 pixels with one at 300 m and a window from 200 to 400 m, the
  // first is kept here, then dropped below, and the run stops.
  if (parameters.get(keys::only_take_largest_basin))
  {
    qel_notice_stream() << "I am only going to take the largest basin." << std::endl;
    basins = network.Prune_Junctions_Largest(basins, terrain.FlowInfo, contributing_pixels);
  }
  if (parameters.get(keys::remove_basins_by_outlet_elevation))
  {
    const float lower = parameters.get(keys::lower_outlet_elevation_threshold);
    const float upper = parameters.get(keys::upper_outlet_elevation_threshold);
    qel_notice_stream() << "I am only going to take basins within an elevation window." << std::endl
                        << "The upper and lower thresholds are: " << lower << " and: " << upper << std::endl;
    // Outlet elevations are judged on the filled surface, the one flow was routed on, and not on
    // the raw DEM.
    basins = network.Prune_Junctions_Elevation_Window(basins, terrain.FlowInfo, terrain.FilledSurface, lower, upper);
  }

  qel_notice_stream() << "The number of basins I will analyse is: " << basins.size() << std::endl;
  // The common stop for every way of selecting, placed after both filters so that a list they
  // emptied is caught as well.
  if (basins.empty())
    qel_fatal("I am stopping here since I don't have any basins to analyse.\n" +
              qel_deciding_keys_line(parameters, basin_deciding_keys(selection)));
  qel_notice_stream() << "The baselevel junction numbers are: " << std::endl;
  {
    // One named stream takes the whole list, where a qel_notice_stream() call for each number
    // would open a new one each time; the block ends it before the function returns.
    QelReportStream numbers(QelReportChannel::Notice);
    for (int junction : basins)
      numbers << junction << ", ";
    numbers << std::endl;
  }
  return basins;
}
}  // namespace chi_mapping
