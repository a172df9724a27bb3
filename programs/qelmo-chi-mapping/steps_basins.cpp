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
std::vector<int> sources_from_channel_heads_file(const ChiMappingRun& run)
{
  std::string name = run.Parameters.ReadPath + run.Parameters.CHeadsFile;
  qel_notice_stream() << "Loading channel heads from the file: " << name << std::endl;
  const std::string csv = ".csv";
  if (name.size() >= csv.size() && name.compare(name.size() - csv.size(), csv.size(), csv) == 0)
    name.erase(name.size() - csv.size());
  const std::vector<int> sources = run.flow().Ingest_Channel_Heads(name, "csv", 2);
  qel_notice_stream() << "\t Got sources!" << std::endl;
  return sources;
}

std::vector<int> sources_from_threshold(const ChiMappingRun& run, const QelIndexRaster& contributing_pixels_of_run)
{
  const int threshold = run.Parameters.get(keys::threshold_contributing_pixels);
  qel_notice_stream() << std::endl
                      << std::endl
                      << std::endl
                      << qel_rule(34) << std::endl
                      << "The channel head file is null. " << std::endl
                      << "Getting sources from a threshold of " << threshold << " pixels." << std::endl;
  // A copy of the raster shares its grid.
  QelIndexRaster contributing_pixels = contributing_pixels_of_run;
  const std::vector<int> sources = run.flow().get_sources_index_threshold(contributing_pixels, threshold);
  qel_notice_stream() << "The number of sources is: " << sources.size() << std::endl;
  qel_require_threshold_sources(sources, run.flow(), run.Parameters, keys::threshold_contributing_pixels);
  return sources;
}

void find_sources_and_network(ChiMappingRun& run, const QelIndexRaster& contributing_pixels)
{
  qel_notice_stream() << "\t Loading Sources..." << std::endl
                      << "\t Source file is... " << run.Parameters.CHeadsFile << std::endl;
  run.Sources = qel_names_no_file(run.Parameters.CHeadsFile) ? sources_from_threshold(run, contributing_pixels)
                                                               : sources_from_channel_heads_file(run);
  run.Network.create(run.Sources, run.flow());
}

void write_network_outputs(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  if (parameters.get(keys::print_channels_to_csv))
  {
    qel_notice_stream() << "I am going to print the channel network." << std::endl;
    qel_write_channel_network_table(run.Network, run.flow(), prefix + "_CN", run.filled(), parameters);
  }
  if (parameters.get(keys::create_network))
  {
    const int link_length = parameters.get(keys::link_length);
    qel_notice_stream() << "LINK LENGTH: " << link_length << std::endl;
    run.Network.CreateNetwork(run.flow(), link_length, run.filled(), run.FlowDistance, run.DrainageArea,
                              prefix + "_network_nodes");
    if (run.geojson_copies())
      qel_write_geojson_copy(prefix + "_network_nodes.csv", prefix + "_network_nodes.geojson");
  }
  if (parameters.get(keys::print_junctions_to_csv))
  {
    qel_notice_stream() << "I am writing the junctions to csv." << std::endl;
    qel_write_junction_table(run.Network, run.flow(), prefix + "_JN", parameters);
  }
  if (parameters.get(keys::print_sources_to_csv))
  {
    run.flow().print_vector_of_nodeindices_to_csv_file_with_latlong(run.Sources, prefix + "_ATsources.csv");
    run.flow().print_vector_of_nodeindices_to_csv_file(run.Sources, prefix + "_ATsources_rowcol.csv");
    if (run.geojson_copies())
      qel_write_geojson_copy(prefix + "_ATsources.csv", prefix + "_ATsources.geojson");
  }
  if (parameters.get(keys::print_sources_to_raster))
    run.flow().write_NodeIndexVector_to_QelIndexRaster(run.Sources).write_raster(prefix + "_AT_CH_old",
                                                                                 run.raster_extension());
  qel_write_network_rasters(run.Network, prefix, parameters);
}

// Junctions named in the baselevel-junctions file, without numbers that are
// no junction of this network (a file of none leaves no basin, which stops
// the run); pruned of edge-influenced basins unless test_drainage_boundaries
// is off.
std::vector<int> basins_from_junctions_file(ChiMappingRun& run)
{
  std::vector<int> junctions =
      qel_read_baselevel_junctions(run.BaselevelJunctionsFile, run.Network.get_NJunctions());
  if (!run.Parameters.get(keys::test_drainage_boundaries))
    return junctions;
  qel_notice_stream() << "I am pruning junctions that are influenced by the edge of the DEM!" << std::endl
                      << "This is necessary because basins draining to the edge will have incorrect chi values."
                      << std::endl;
  return run.Network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, run.flow(), run.filled());
}

std::vector<int> prune_basins_draining_to_the_edge(ChiMappingRun& run, std::vector<int>& junctions)
{
  qel_notice_stream() << std::endl << std::endl << "I am going to remove basins draining to the edge." << std::endl;
  return run.Network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, run.flow(), run.filled());
}

// Where the window search put an outlet point: down its own flow path, or
// (when the window found a channel of higher order beside the path) in a
// straight line, in cells across the window and metres between the cell
// centres. An outlet on a tributary carried to the trunk shows here.
void print_outlet_move(const ChiMappingRun& run, const std::string& outlet_file, int point, float x, float y,
                       int snapped_node, int junction)
{
  const QelFlowInfo& flow = run.flow();
  const int start = flow.get_node_index_of_coordinate_point(x, y);
  const QelFlowPathLength path = qel_flow_path_length(flow, start, snapped_node);
  std::string move;
  if (path.Reached)
    move = qel_cells_and_metres(path.Cells, path.Metres) + " down its flow path";
  else
  {
    const int row_step = std::abs(flow.get_NodeRow()[snapped_node] - flow.get_NodeRow()[start]);
    const int col_step = std::abs(flow.get_NodeCol()[snapped_node] - flow.get_NodeCol()[start]);
    const double metres = std::hypot(row_step, col_step) * flow.get_DataResolution();
    move = qel_cells_and_metres(std::max(row_step, col_step), metres) +
           " in a straight line, off its flow path,";
  }
  qel_notice_stream() << "The outlet point " << point << " of " << outlet_file << " moved " << move
                      << " to channel node " << snapped_node << ", junction " << junction << " of stream order "
                      << run.Network.get_StreamOrder_of_Node(flow, snapped_node) << "." << std::endl;
}

// The basins of the outlet points that the edge test removed, each named;
// true when it removed any.
bool report_outlets_removed_by_edge_test(const std::vector<int>& points, const std::vector<int>& tested,
                                         const std::vector<int>& kept)
{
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
std::vector<int> basins_from_outlet_points(ChiMappingRun& run, QelIndexRaster& contributing_pixels)
{
  const QelRunParameters& parameters = run.Parameters;
  qel_notice_stream() << "I am getting your basins from a list of nodes. " << std::endl;
  const std::string outlet_file = parameters.ReadPath + parameters.get(keys::basin_outlet_csv);
  qel_notice_stream() << "The basin file is: " << outlet_file << std::endl;
  QelRasterInfo dem_header = run.Terrain.DEMHeader;
  const QelSpatialCSVReader outlets(dem_header, outlet_file);
  const std::vector<double> latitudes = outlets.get_latitude();
  const std::vector<double> longitudes = outlets.get_longitude();
  qel_notice_stream() << "I am reading the following samples: " << std::endl;
  for (std::size_t i = 0; i < latitudes.size() && i < longitudes.size(); ++i)
    qel_notice_stream() << "Ingested point number: " << i << " lat: " << latitudes[i] << " long: " << longitudes[i]
                        << std::endl;

  std::vector<float> xs, ys;
  outlets.get_x_and_y_from_latlong(xs, ys);
  const int search_radius = parameters.get(keys::search_radius_nodes);
  qel_notice_stream() << "The search radius is: " << search_radius << std::endl;
  const int minimum_stream_order = 2;
  std::vector<int> valid_points, snapped_nodes, junctions;
  run.Network.snap_point_locations_to_channels(xs, ys, search_radius, minimum_stream_order, run.flow(),
                                               valid_points, snapped_nodes, junctions);
  qel_notice_stream() << "The number of valid points is: " << valid_points.size() << std::endl;
  for (std::size_t k = 0; k < valid_points.size(); ++k)
    print_outlet_move(run, outlet_file, valid_points[k], xs[static_cast<std::size_t>(valid_points[k])],
                      ys[static_cast<std::size_t>(valid_points[k])], snapped_nodes[k], junctions[k]);
  bool edge_test_removed = false;
  if (parameters.get(keys::test_drainage_boundaries))
  {
    const std::vector<int> snapped_junctions = junctions;
    junctions = prune_basins_draining_to_the_edge(run, junctions);
    edge_test_removed = report_outlets_removed_by_edge_test(valid_points, snapped_junctions, junctions);
  }
  const std::string deciding = qel_deciding_keys_line(
      parameters, {keys::basin_outlet_csv, keys::search_radius_nodes, keys::threshold_contributing_pixels,
                   keys::test_drainage_boundaries});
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
  if (junctions.size() > 1)
    junctions = run.Network.Prune_Junctions_If_Nested(junctions, run.flow(), contributing_pixels);
  qel_notice_stream() << " I finished the basin selection from outlets." << std::endl;
  return junctions;
}

// Base-level junctions of basins large enough, then either the largest
// complete basin of each or those not draining to the edge.
std::vector<int> basins_by_area(ChiMappingRun& run, QelIndexRaster& contributing_pixels)
{
  const QelRunParameters& parameters = run.Parameters;
  const int smallest = parameters.get(keys::minimum_basin_size_pixels);
  std::vector<int> base_levels = run.Network.get_BaseLevelJunctions();
  qel_notice_stream() << "Removing basins with fewer than " << smallest << " pixels" << std::endl;
  std::vector<int> junctions =
      run.Network.Prune_Junctions_Area(base_levels, run.flow(), contributing_pixels, smallest);
  qel_notice_stream() << "Now I have " << junctions.size() << " baselelvel junctions left. " << std::endl;
  if (parameters.get(keys::find_largest_complete_basins))
  {
    qel_notice_stream() << "I am looking for the largest basin not influenced by nodata within all baselevel nodes."
                        << std::endl;
    return run.Network.Prune_To_Largest_Complete_Basins(junctions, run.flow(), run.filled(),
                                                        contributing_pixels);
  }
  if (parameters.get(keys::test_drainage_boundaries))
    return prune_basins_draining_to_the_edge(run, junctions);
  return junctions;
}

std::vector<int> basins_by_algorithm(ChiMappingRun& run, QelIndexRaster& contributing_pixels)
{
  const QelRunParameters& parameters = run.Parameters;
  qel_notice_stream() << "To reiterate, there is no base level junction file. I am going to select basins for you "
                         "using an algorithm. "
                      << std::endl;
  if (parameters.get(keys::get_basins_from_outlets))
    return basins_from_outlet_points(run, contributing_pixels);
  if (parameters.get(keys::find_complete_basins_in_window))
  {
    qel_notice_stream() << "I am going to look for basins in a pixel window that are not influended by nodata."
                        << std::endl
                        << "I am also going to remove any nested basins." << std::endl;
    return run.Network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
        run.flow(), run.filled(), contributing_pixels, parameters.get(keys::minimum_basin_size_pixels),
        parameters.get(keys::maximum_basin_size_pixels));
  }
  return basins_by_area(run, contributing_pixels);
}

// The keys that chose the basins of this run, for the message of a run left
// without one.
std::vector<QelKeyName> basin_deciding_keys(const ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::vector<QelKeyName> deciding;
  if (parameters.get(keys::force_all_basins))
    deciding = {keys::force_all_basins};
  else if (!run.BaselevelJunctionsFile.empty() && !qel_names_no_file(run.BaselevelJunctionsFile))
    deciding = {keys::BaselevelJunctions_file};
  else if (parameters.get(keys::get_basins_from_outlets))
    deciding = {keys::get_basins_from_outlets, keys::basin_outlet_csv, keys::search_radius_nodes};
  else if (parameters.get(keys::find_complete_basins_in_window))
    deciding = {keys::find_complete_basins_in_window, keys::minimum_basin_size_pixels,
                keys::maximum_basin_size_pixels};
  else
    deciding = {keys::minimum_basin_size_pixels, keys::find_largest_complete_basins,
                keys::test_drainage_boundaries};
  deciding.push_back(keys::threshold_contributing_pixels);
  for (const QelBoolKey& key :
       {std::cref(keys::only_take_largest_basin), std::cref(keys::remove_basins_by_outlet_elevation)})
    if (parameters.get(key))
      deciding.push_back(key);
  return deciding;
}

// The basins every chi analysis treats: one per junction of the list. A run
// without a basin stops here.
void select_basins(ChiMappingRun& run, QelIndexRaster& contributing_pixels)
{
  const QelRunParameters& parameters = run.Parameters;
  if (parameters.get(keys::force_all_basins))
  {
    qel_notice_stream() << "I am forcing all the basins to be analysed" << std::endl;
    run.Basins = run.Network.get_BaseLevelJunctions();
  }
  else if (!run.BaselevelJunctionsFile.empty() && !qel_names_no_file(run.BaselevelJunctionsFile))
    run.Basins = basins_from_junctions_file(run);
  else
    run.Basins = basins_by_algorithm(run, contributing_pixels);

  if (parameters.get(keys::only_take_largest_basin))
  {
    qel_notice_stream() << "I am only going to take the largest basin." << std::endl;
    run.Basins = run.Network.Prune_Junctions_Largest(run.Basins, run.flow(), contributing_pixels);
  }
  if (parameters.get(keys::remove_basins_by_outlet_elevation))
  {
    const float lower = parameters.get(keys::lower_outlet_elevation_threshold);
    const float upper = parameters.get(keys::upper_outlet_elevation_threshold);
    qel_notice_stream() << "I am only going to take basins within an elevation window." << std::endl
                        << "The upper and lower thresholds are: " << lower << " and: " << upper << std::endl;
    run.Basins = run.Network.Prune_Junctions_Elevation_Window(run.Basins, run.flow(), run.filled(), lower, upper);
  }

  qel_notice_stream() << "The number of basins I will analyse is: " << run.Basins.size() << std::endl;
  if (run.Basins.empty())
    qel_fatal("I am stopping here since I don't have any basins to analyse.\n" +
              qel_deciding_keys_line(parameters, basin_deciding_keys(run)));
  qel_notice_stream() << "The baselevel junction numbers are: " << std::endl;
  QelReportStream numbers(QelReportChannel::Notice);
  for (int junction : run.Basins)
    numbers << junction << ", ";
  numbers << std::endl;
}

void write_d8_drainage_area(ChiMappingRun& run)
{
  run.DrainageArea.write_raster(run.prefix() + "_d8_area", run.raster_extension());
}
}  // namespace

void build_network_and_select_basins(ChiMappingRun& run)
{
  QelFlowRasters flow_rasters = qel_flow_rasters(run.flow());
  take_raster(run.DrainageArea, flow_rasters.DrainageArea);
  take_raster(run.FlowDistance, flow_rasters.FlowDistance);
  QelIndexRaster& contributing_pixels = flow_rasters.ContributingPixels;
  qel_run_step(run.Parameters.get(keys::print_d8_drainage_area_raster), "writing the drainage-area raster",
               write_d8_drainage_area, run);
  qel_run_step(true, "building the channel network", find_sources_and_network, run, contributing_pixels);
  qel_run_step(true, "writing the channel network", write_network_outputs, run);
  qel_run_step(true, "selecting the basins", select_basins, run, contributing_pixels);
}
}  // namespace chi_mapping
