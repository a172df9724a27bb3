// The flow block: conditioning and routing, the routing outputs, tagging and
// drainage areas; then the network and basin stretches.
#include "flow_steps.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "landforms/QelEdgeStrips.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelReport.hpp"

namespace basic_metrics
{
// Every switch whose output needs flow routing. Beyond the routing outputs
// themselves this holds the tables and rasters of the network and basin
// stretches, so that each of them, set alone, builds what it needs.
const SwitchList kFlowGate = {keys::print_dinf_drainage_area_raster,
                               keys::print_d8_drainage_area_raster,
                               keys::print_QuinnMD_drainage_area_raster,
                               keys::print_FreemanMD_drainage_area_raster,
                               keys::print_MD_drainage_area_raster,
                               keys::print_fill_raster,
                               keys::print_stream_order_raster,
                               keys::print_flow_direction_raster,
                               keys::print_channels_to_csv,
                               keys::print_junction_index_raster,
                               keys::print_junctions_to_csv,
                               keys::find_basins,
                               keys::print_channel_tips_raster,
                               keys::print_chi_data_maps,
                               keys::print_junction_angles_to_csv,
                               keys::print_segment_bearings_and_gradients_to_csv,
                               keys::extract_single_channel,
                               keys::remove_nodes_influenced_by_edge,
                               keys::isolate_pixels_draining_to_fixed_channel,
                               keys::calculate_basin_statistics,
                               keys::divide_finder,
                               keys::tag_nodes,
                               keys::tag_nodes_from_categorised_channel,
                               keys::extract_ridges,
                               keys::calculate_hypsometric_integral,
                               keys::clip_raster_to_basins,
                               keys::print_sources_to_csv,
                               keys::print_distance_from_outlet,
                               keys::print_basin_perimeters,
                               keys::print_basin_raster,
                               keys::print_junction_angles_to_csv_in_basins,
                               keys::print_segment_bearings_and_gradients_to_csv_in_basins};

namespace
{
// The switches of the flow gate whose outputs read the filled surface alone:
// the fill and the drainage areas of the schemes other than D8.
const SwitchList kSurfaceOnlyFlowKeys = {keys::print_fill_raster, keys::print_dinf_drainage_area_raster,
                                         keys::print_QuinnMD_drainage_area_raster,
                                         keys::print_FreemanMD_drainage_area_raster,
                                         keys::print_MD_drainage_area_raster};

// Whether a switch of the run that is on reads the D8 routing: every switch of
// the flow gate but the surface-only ones.
bool reads_d8_routing(const MetricsRun& run)
{
  // Walks the gate and stops at the first switch that is on and is not in kSurfaceOnlyFlowKeys.
  // With print_fill_raster alone on, the loop runs out and the answer is false; with find_basins
  // on as well, it is true. A switch added to kFlowGate therefore counts as needing D8 routing
  // until it is also put in the surface-only list.
  for (const QelBoolKey& key : kFlowGate)
  {
    // Keys are matched by address, not by name or value. This relies on both lists referring to
    // the same key objects: with copies no address would match, and a run asking only for the fill
    // would build the routing.
    const auto same_key = [&key](const QelBoolKey& other) { return &other == &key; };
    if (run.on(key) && std::none_of(kSurfaceOnlyFlowKeys.begin(), kSurfaceOnlyFlowKeys.end(), same_key))
      return true;
  }
  return false;
}
}  // namespace

// The switches that select basins.
const SwitchList kBasinKeys = {
    keys::find_basins, keys::print_chi_data_maps, keys::calculate_basin_statistics, keys::clip_raster_to_basins,
    keys::print_basin_perimeters, keys::print_segment_bearings_and_gradients_to_csv_in_basins,
    keys::print_junction_angles_to_csv_in_basins, keys::print_basin_raster};

// The switches whose outputs need the channel network.
const SwitchList kNetworkKeys = {keys::print_channels_to_csv,
                                  keys::print_junctions_to_csv,
                                  keys::print_sources_to_csv,
                                  keys::print_channel_tips_raster,
                                  keys::print_junction_angles_to_csv,
                                  keys::print_segment_bearings_and_gradients_to_csv,
                                  keys::extract_ridges,
                                  keys::calculate_hypsometric_integral,
                                  keys::print_stream_order_raster,
                                  keys::print_junction_index_raster};

// Collects, from the parameters alone, the latitude needs of the point tables that the switched-on
// tools will read. Each condition below mirrors the branch in the tool that places its points by
// latitude and longitude, so a change to how a tool locates its points has to be made here too.
std::vector<std::string> latitude_needs(const QelRunParameters& p)
{
  // Tests a switch list against the bare parameters, as no MetricsRun is at hand here for any_on.
  // An empty list would give false.
  const auto any_set = [&p](const SwitchList& switches) {
    return std::any_of(switches.begin(), switches.end(), [&p](const QelBoolKey& key) { return p.get(key); });
  };
  std::vector<std::string> needs = qel_burn_table_latitude_need(p);
  // Appends whatever a helper returns, so a helper with nothing to ask for adds nothing and the
  // order of the needs follows the order of the tests.
  const auto add = [&needs](const std::vector<std::string>& more) { needs.insert(needs.end(), more.begin(), more.end()); };
  // The three swath tools share one points table, so they are tested together and its need is
  // added once however many of them are on.
  if (p.get(keys::calculate_swath_profile) || p.get(keys::calculate_swath_along_line) ||
      p.get(keys::calculate_swath_along_channel))
    add(qel_point_table_latitude_need("swath points", p.get(keys::swath_points_csv), keys::swath_points_csv.name()));
  if (p.get(keys::channel_and_valley_width_extraction))
    add(qel_point_table_latitude_need("valley points", p.get(keys::valley_points_csv),
                                      keys::valley_points_csv.name()));
  // The tools of one fixed channel that place it by latitude and longitude.
  const bool imposes_by_latitude =
      p.get(keys::impose_single_channel) && !(p.get(keys::buffer_single_channel) && p.get(keys::use_XY_for_buffer));
  // Follows the choice made in routing_outputs: with use_xy_for_node_index on, the nodes are found
  // from x and y and the table needs no latitude for this tool.
  const bool isolates_by_latitude =
      p.get(keys::isolate_pixels_draining_to_fixed_channel) && !p.get(keys::use_xy_for_node_index);
  // use_XY_for_buffer counts only together with buffer_single_channel. With the first on and the
  // second off, imposes_by_latitude is still true, which matches impose_single_channel: its
  // unbuffered branch places the points by latitude and longitude. Tagging from a categorised
  // channel has no x and y route, so its switch is enough by itself. The test is joined with "or"
  // so that the shared table is asked about once.
  if (imposes_by_latitude || isolates_by_latitude || p.get(keys::tag_nodes_from_categorised_channel))
    add(qel_point_table_latitude_need("fixed channel", p.ReadPath + p.get(keys::fixed_channel_csv_name),
                                      keys::fixed_channel_csv_name.name()));
  // single_channel turns the latitude and longitude of this table into x and y before it looks for
  // the source, with no alternative by x and y.
  if (p.get(keys::extract_single_channel))
    add(qel_point_table_latitude_need("channel source", p.ReadPath + p.get(keys::channel_source_fname),
                                      keys::channel_source_fname.name()));
  // Network and basin outputs both lead flow_block into network_stretch, so either list being
  // active brings in the need of the channel heads.
  if (any_set(kNetworkKeys) || any_set(kBasinKeys))
    add(qel_channel_heads_latitude_need(p));
  return needs;
}

// The flow block's rule: the DEM's, its edges replaced with nodata when both
// edge keys ask, trimmed first with the spiral trimmer.
QelFillAndRoute flow_block_fill_rule(const MetricsRun& run)
{
  // Starts from the DEM's own rule and changes nothing but the edge treatment, so the filling
  // itself stays the same as for other users of that rule.
  QelFillAndRoute rule = run.dem_fill_rule();
  // remove_nodes_influenced_by_edge alone writes the "_NoEdge" raster in routing_outputs but
  // leaves the edges of the surface as the DEM's rule has them. The spiral trimmer key is read
  // only inside this test, so by itself it has no effect here.
  if (run.on(keys::remove_nodes_influenced_by_edge) && run.on(keys::remove_outer_nodes_for_edge_influence))
    rule.Edges = run.on(keys::use_spiral_trimmer_for_edge_influence) ? QelEdgeTreatment::TrimmedAndReplaced
                                                                      : QelEdgeTreatment::ReplacedWithNodata;
  return rule;
}

// The filled DEM, written as "_Fill" before its edges are treated.
QelRaster conditioned_surface(const MetricsRun& run, const QelFillAndRoute& rule, const QelRaster& dem)
{
  QelRaster filled = rule.fill(dem);
  if (run.on(keys::print_fill_raster))
  {
    qel_notice_stream() << "Let me print the fill raster for you." << std::endl;
    run.write(filled, "_Fill");
  }
  // The raster is moved into treat_edges and must not be read afterwards, which is a second reason
  // for the write to stay above this line.
  return rule.treat_edges(std::move(filled));
}

// Writes the outputs that need only the routing and the filled surface. Each block tests its own
// switch and reads nothing from the others, so their order affects only the messages and the order
// of the files. flow_block calls this before any tagging, so these rasters are written even when
// the categorised tagging then ends the run.
void routing_outputs(const FlowStretch& s)
{
  const MetricsRun& run = s.Run;
  if (run.on(keys::print_flow_direction_raster))
  {
    qel_notice_stream()
        << "Let me print the flow direction raster. It will use the ArcMap conventions for flow directions."
        << std::endl;
    run.write(s.flow().write_FlowDirection_to_QelIndexRaster_Arcformat(), "_FlowDirection");
  }
  if (run.on(keys::remove_nodes_influenced_by_edge))
  {
    qel_notice_stream() << "I am going to print a raster that has nodata for all nodes influenced by the edge or nodata"
                        << std::endl;
    run.write(s.flow().remove_nodes_influneced_by_edge(s.filled()), "_NoEdge");
  }
  if (run.on(keys::isolate_pixels_draining_to_fixed_channel))
  {
    const std::string channel_name =
        run.table_name(keys::fixed_channel_csv_name, keys::isolate_pixels_draining_to_fixed_channel);
    qel_notice_stream() << "I am reading points from the file: " << channel_name << std::endl;
    QelSpatialCSVReader channel = run.points_table(run.read_path() + channel_name);
    // Filled by one of the two branches below; the search for draining nodes at the end is the
    // same for both.
    std::vector<int> nodes;
    if (run.on(keys::use_xy_for_node_index))
    {
      qel_notice_stream() << "I am going to get node indices from X-Y coordinates." << std::endl;
      // x and y start empty and are handed over only because the call takes them; nodes is the one
      // result used afterwards.
      std::vector<float> x, y;
      channel.get_nodeindices_from_x_and_y_coords(s.flow(), x, y, nodes);
    }
    else
    {
      qel_notice_stream() << "I am going to get node indices from lat-long coordinates." << std::endl;
      nodes = channel.get_nodeindices_from_lat_long(s.flow());
    }
    // Takes the filled surface beside the node list because the search also leaves out nodes
    // influenced by the edge, not just those that miss the channel.
    run.write(s.flow().find_nodes_not_influenced_by_edge_draining_to_nodelist(nodes, s.filled()),
              "_IsolateFixedChannel");
  }
}

// ---- Tagging ----

// Ends the run: the tagging is still under trial.
void tag_from_categorised_channel(const FlowStretch& s)
{
  const MetricsRun& run = s.Run;
  qel_notice_stream() << "Hello, I am going to take a channel file, categorise some quantity, and then tag nodes on "
                         "that basis"
                      << std::endl
                      << "This is probably most useful for divide finding." << std::endl;
  const std::string channel_name =
      run.table_name(keys::fixed_channel_csv_name, keys::tag_nodes_from_categorised_channel);
  qel_notice_stream() << "I am reading points from the file: " << channel_name << std::endl;
  QelSpatialCSVReader channel = run.points_table(run.read_path() + channel_name);
  qel_notice_stream() << "The category boundaries string is: " << run.text(keys::category_boundaries) << std::endl;
  // The boundaries are parsed once and echoed one by one, so a mistyped list shows in the messages
  // before the categories are built from it.
  const std::vector<double> bounds = run.double_list(keys::category_boundaries);
  for (double bound : bounds)
    qel_notice_stream() << "bound val: " << bound << std::endl;
  const std::string column = run.column(keys::column_to_categorise);
  // Checked before the column is categorised, so a wrong column_to_categorise is reported with the
  // key that named it.
  channel.require_column(column, "fixed channel (fixed_channel_csv_name)", keys::column_to_categorise.name());
  // The categories go into a column of their own, named after the source: a column "chi" gives
  // "chi_categories". The original values stay in the table that is printed at the end.
  const std::string category_column = column + "_categories";
  channel.data_column_add_categorised(column, category_column, bounds);
  // Adds the "nodeindex" column that is read on the next line, so the two calls cannot be swapped.
  channel.add_nodeindex_vector_to_data_map_using_lat_long(s.flow());
  const std::vector<int> nodes = channel.data_column_to_int("nodeindex");
  const std::vector<int> categories = channel.data_column_to_int(category_column);
  // The two lists are paired by position: entry i of categories is the tag for entry i of nodes.
  // Lists of different length would leave nodes without a tag or tags without a node, so this is
  // fatal before any tagging starts.
  if (categories.size() != nodes.size())
    qel_fatal("FATAL ERROR: the channel file " + run.read_path() + channel_name + " has no usable column \"" +
              column + "\" to categorise.");
  // Valid node indices run from 0 to n_nodes - 1. With 1000 nodes, 999 counts as on the routing,
  // while 1000 and -1 do not. One index in range is enough to go on. An empty list also ends here,
  // since none_of is true for it, and the message then speaks of 0 points.
  const int n_nodes = s.flow().get_NDataNodes();
  if (std::none_of(nodes.begin(), nodes.end(), [n_nodes](int node) { return node >= 0 && node < n_nodes; }))
    qel_fatal("FATAL ERROR: none of the " + std::to_string(nodes.size()) + " points of the channel file " +
              run.read_path() + channel_name + " lies on the flow routing.");
  run.write(s.flow().tag_donor_pixels_exclude_nodelist(nodes, categories), "_channel_tagged_pixels");
  // The prefix keeps the printed table apart from the input name. By now the table also holds the
  // node indices and the category column.
  channel.print_data_to_csv(run.Parameters.WritePath + "categorised_" + channel_name);
  qel_notice_stream() << "At present the tag_nodes_from_categorised_channel is still inder testing so I am exiting now"
                      << std::endl;
}

// Spreads the tags of an input raster along the flow, upslope for a set distance and, if asked,
// downslope for another. Nothing is returned or stored, so the rest of the flow block does not
// depend on it.
void tag_nodes(const FlowStretch& s)
{
  const MetricsRun& run = s.Run;
  const QelRunParameters& p = run.Parameters;
  qel_notice_stream() << "I am going to do some pixel tagging!" << std::endl
                      << "My upslope tagging distance is " << p.get(keys::upslope_tagging_distance) << " metres."
                      << std::endl;
  // The key name with ": true" is passed along with the path request to say which setting calls
  // for this raster.
  const QelIndexRaster tags(p.raster_path_of(keys::tagged_raster_input_name, keys::tag_nodes.name() + ": true"),
                            run.extension(), p.RasterReading);
  run.write(s.flow().tag_upstream_nodes(tags, p.get(keys::upslope_tagging_distance)), "_upslope_tagged_pixels");
  if (run.on(keys::tag_downslope_nodes))
  {
    qel_notice_stream() << "I am tagging downslope pixels." << std::endl;
    // Starts from the same input tags as the upslope pass, not from its result, so the two rasters
    // are independent and each distance can be changed without touching the other.
    run.write(s.flow().tag_downstream_nodes(tags, p.get(keys::downslope_tagging_distance)),
              "_downslope_tagged_pixels");
  }
}

// Tags the nodes draining to two strips along opposite edges: the boundary
// between the tags is the divide between the edges.
void divide_finder(const FlowStretch& s)
{
  const MetricsRun& run = s.Run;
  // Chooses the pair of edges: true puts the strips along the north and south edges, false along
  // the east and west ones.
  const bool rows = run.on(keys::horizontal_strips);
  // The strips are laid out on the filled surface, the same grid the routing was built from, so
  // that their cells line up with the routing's nodes. n_row_or_col_for_strips counts rows or
  // columns according to the flag above.
  const QelIndexRaster tags =
      qel_opposite_edge_strips(s.filled(), run.Parameters.get(keys::n_row_or_col_for_strips), rows);
  qel_notice_stream() << (rows ? "Got N strip" : "Got E strip") << std::endl
                      << (rows ? "Got S strip" : "Got W strip") << std::endl;
  qel_notice_stream() << "Printing raster" << std::endl;
  run.write(tags, "_tagged");
  // Uses the strips as base level and carries each strip's tag to the nodes upstream of it. The
  // strips themselves were written just before as "_tagged", so the starting tags can be compared
  // with the result.
  run.write(s.flow().tag_nodes_upstream_of_baselevel(tags), "_tagged_basins");
}

// ---- Drainage areas, flow distance and the single channel ----

QelRaster dinf_area(QelRaster& filled)
{
  // Works in two steps, the D-infinity flow first and its conversion to area second. The
  // "_dinf_area" raster and the single channel both come through here, so they report the same
  // quantity.
  QelRaster cells = filled.D_inf();
  return cells.D_inf_ConvertFlowToArea();
}

// Follows the flow from one source point and writes the nodes it passes as a table. flow_distance
// must hold real values here, which is why flow_distance_for_outputs lists extract_single_channel
// among its switches.
void single_channel(const FlowStretch& s, const QelRaster& flow_distance)
{
  const MetricsRun& run = s.Run;
  // The switch changes only the drainage area written beside the nodes. The path is traced on the
  // D8 routing in either case.
  QelRaster drainage_area = run.on(keys::use_dinf_for_single_channel) ? dinf_area(s.filled())
                                                                    : s.flow().write_DrainageArea_to_QelRaster();
  const std::string source_name = run.text(keys::channel_source_fname);
  qel_notice_stream() << "I am reading points from the file: " << source_name << std::endl;
  QelSpatialCSVReader sources = run.points_table(run.read_path() + source_name);
  std::vector<float> x, y;
  sources.get_x_and_y_from_latlong(x, y);
  // Guards the x[0] and y[0] below. An empty source table gives a warning and no channel, and
  // flow_block carries on with the network.
  if (x.empty())
  {
    qel_warning_stream() << "You are trying to make a channel but I cannot find the source." << std::endl;
    return;
  }
  qel_notice_stream() << "Looking for the single source. " << std::endl
                      << "Easting is is: " << x[0] << " and northing is: " << y[0] << std::endl;
  // Only the first point of the table is used; further rows are read but start no channel.
  std::vector<int> nodes = s.flow().get_flow_path(x[0], y[0]);
  // An empty path is how a source off the grid or on nodata shows up. It is handled like a missing
  // source: a warning, no table, and the run goes on.
  if (nodes.empty())
  {
    qel_warning_stream() << "Warning: the source point lies outside the DEM or on nodata; no single channel is written."
                         << std::endl;
    return;
  }
  qel_notice_stream() << "Your node list has " << nodes.size() << "nodes" << std::endl;
  // A table of this run goes to the write path under the run's prefix.
  // Shares the grid: the writer takes the raster as a mutable reference.
  QelRaster distance = QelRaster::sharing(flow_distance);
  s.flow().print_vector_of_nodeindices_to_csv_file_with_latlong(
      nodes, run.Parameters.WritePath, run.Parameters.WriteFname + "_single_channel", s.filled(), distance,
      drainage_area);
}

// The drainage-area rasters asked for. `flow` is the D8 routing, null where
// no output reads it (the D8 area is then not asked for).
void drainage_area_rasters(const MetricsRun& run, QelRaster& filled, const QelFlowInfo* flow)
{
  // Each scheme is tested separately and works from the same filled surface, so several can be
  // asked for in one run.
  if (run.on(keys::print_dinf_drainage_area_raster))
  {
    qel_notice_stream() << "I am writing dinf drainage area to raster." << std::endl;
    run.write(dinf_area(filled), "_dinf_area");
  }
  // The null test drops no raster that was asked for: print_d8_drainage_area_raster is in the flow
  // gate and not in the surface-only list, so reads_d8_routing is true whenever it is on and flow
  // is then set.
  if (flow != nullptr && run.on(keys::print_d8_drainage_area_raster))
  {
    qel_notice_stream() << "I am writing d8 drainage area to raster." << std::endl;
    run.write(flow->write_DrainageArea_to_QelRaster(), "_d8_area");
  }
  if (run.on(keys::print_QuinnMD_drainage_area_raster))
  {
    qel_notice_stream() << "I am writing Quinn drainage area to raster." << std::endl;
    run.write(filled.QuinnMDFlow(), "_QMD_area");
  }
  if (run.on(keys::print_FreemanMD_drainage_area_raster))
  {
    qel_notice_stream() << "I am writing Freeman drainage area to raster." << std::endl;
    run.write(filled.FreemanMDFlow(), "_FMD_area");
  }
  if (run.on(keys::print_MD_drainage_area_raster))
  {
    qel_notice_stream() << "I am writing mulitdirection drainage area to raster." << std::endl;
    run.write(filled.M2DFlow(), "_MD_area");
  }
}

// The flow distance, empty unless a switch reads it.
QelRaster flow_distance_for_outputs(const FlowStretch& s)
{
  const MetricsRun& run = s.Run;
  // find_basins and print_chi_data_maps are listed because network_stretch is handed this raster,
  // and extract_single_channel because single_channel is. An output that starts to read the
  // distance has to be added here, or it will receive the empty raster.
  if (!any_on(run, {keys::print_distance_from_outlet, keys::find_basins, keys::print_chi_data_maps,
                    keys::extract_single_channel}))
    return QelRaster();
  qel_notice_stream() << "I need to calculate the flow distance now." << std::endl;
  QelRaster flow_distance = s.flow().distance_from_outlet();
  // The other three switches need the distance computed but do not ask for the file, so writing it
  // has its own test.
  if (run.on(keys::print_distance_from_outlet))
  {
    qel_notice_stream() << "I am writing a distance from outlet raster." << std::endl;
    run.write(flow_distance, "_FDIST");
  }
  return flow_distance;
}

// Conditions the DEM, routes it when a switch needs that, and then runs the outputs in an order
// that matters: the routing outputs come before the tagging that may end the run, and the flow
// distance comes before the single channel and the network that read it. The return value tells
// the caller whether later steps may go on.
AfterStep flow_block(const MetricsRun& run, QelRaster& dem, const SurfaceMetrics& metrics)
{
  qel_notice_stream()
      << "I will need to compute flow information, because you are getting drainage area or channel networks."
      << std::endl;
  if (run.on(keys::fill_interior_nodata))
  {
    qel_notice_stream() << "I will try to get rid of pixels in the middle of your raster that are nodata." << std::endl;
    // dem is the caller's raster, so the filled grid replaces it beyond this function. It has to
    // happen before the surface is conditioned, or the routing would still see the interior gaps.
    dem = dem.alternating_direction_nodata_fill_irregular_raster(
        run.Parameters.get(keys::window_for_filling_interior_nodata));
  }
  // Built once and used twice, for conditioning the surface and for the terrain below, so that
  // both follow the same filling and edge treatment.
  const QelFillAndRoute rule = flow_block_fill_rule(run);
  const QelRaster filled = conditioned_surface(run, rule, dem);
  qel_notice_stream() << "\t Flow routing. Note this is memory intensive. If your DEM is very large you may get a "
                         "segmentation fault here..."
                      << std::endl;
  if (!reads_d8_routing(run))
  {
    // The fill and the other schemes' drainage areas read the filled surface
    // alone, so no routing is built for them; the run says the same as one
    // that routes.
    qel_notice_stream() << "Finished flow routing." << std::endl;
    // The surface is const while the area tools take a mutable reference, so they are given a
    // second raster that shares the grid instead of a full copy.
    QelRaster surface = QelRaster::sharing(filled);
    // With print_fill_raster as the only switch on, this writes nothing, as conditioned_surface
    // has already written "_Fill".
    drainage_area_rasters(run, surface, nullptr);
    qel_notice_stream() << "Done with channel extraction" << std::endl;
    return AfterStep::GoOn;
  }
  QelConditionedTerrain terrain(run.Header, dem, filled, rule);
  qel_notice_stream() << "Finished flow routing." << std::endl;

  const FlowStretch s{run, terrain, metrics};
  routing_outputs(s);
  // Comes after routing_outputs and before everything else. When this switch is on, the other
  // tagging, the drainage areas, the flow distance, the single channel and the network are all
  // skipped, whatever their switches say.
  if (run.on(keys::tag_nodes_from_categorised_channel))
  {
    tag_from_categorised_channel(s);
    return AfterStep::EndRun;
  }
  if (run.on(keys::tag_nodes))
    tag_nodes(s);
  if (run.on(keys::divide_finder))
    divide_finder(s);
  // The routing exists on this path, so its address is passed and the D8 area can be written with
  // the others.
  drainage_area_rasters(run, s.filled(), &s.flow());
  // Empty when no switch reads it. It is computed once here and shared by the single channel and
  // the network stretch.
  const QelRaster flow_distance = flow_distance_for_outputs(s);
  if (run.on(keys::extract_single_channel))
    single_channel(s, flow_distance);
  // One call serves both groups, so a run that asks for network and basin outputs together goes
  // through the stretch once.
  if (any_on(run, kNetworkKeys) || any_on(run, kBasinKeys))
    network_stretch(s, flow_distance);
  qel_notice_stream() << "Done with channel extraction" << std::endl;
  return AfterStep::GoOn;
}
}  // namespace basic_metrics
