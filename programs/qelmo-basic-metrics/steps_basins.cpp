// The basin stretch: basin selection and what is written of the basins.
#include "flow_steps.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "app/QelSharedSteps.hpp"
#include "basins/QelBasin.hpp"
#include "chi/QelChiTools.hpp"
#include "network/QelNetworkSelections.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

namespace basic_metrics
{
// ---- Basins ----

const char* const kEdgeWarning[] = {"but you have chosen not to remove basins with pixels at the edge.",
                                    "This could mean your drainage area or chi coordinate will be inaccurate.",
                                    "You should only do this if you are very confident you either",
                                    " don't need drainge area or chi, or if you know the ",
                                    "effect will be very small."};

// The warning of a selection that keeps basins draining to the edge: its
// first line, then the lines of kEdgeWarning.
void warn_of_edge_basins(const char* first_line)
{
  // The whole warning is joined into one string, each line ended by a newline, so that qel_warning
  // receives it as a single message and not as six separate ones.
  std::string text = std::string(first_line) + "\n";
  for (const char* line : kEdgeWarning)
    text += std::string(line) + "\n";
  qel_warning(text);
}

// The junction-list file of the run: the key's, or the parser's older file key.
std::string junction_list_file(const MetricsRun& run)
{
  // Both possible names go through one chooser, together with the text about falling back on
  // algorithms. What comes back may still be unset, which is why it is tested below before any
  // path is built from it.
  const std::string name = qel_choose_baselevel_junctions_file(
      run.text(keys::BaselevelJunctions_file), run.Parser.get_BaselevelJunctions_file(),
      "No baselevel junctions file found. I am going to use algorithms to extract basins.");
  qel_notice_stream() << "\n\n"
                      << "I need to check your baselevel junctions file, to see if it is in the correct path. "
                      << std::endl;
  // The run's read path, which the steady-state landscape may have changed.
  if (!qel_file_is_set(name))
    return "NULL";
  // A bare name is looked up in the read path, and a name holding a slash is used as it stands.
  // With a read path of "/data/", "outlets.txt" becomes "/data/outlets.txt", while
  // "lists/outlets.txt" stays unchanged. No separator is added here, so the read path has to end
  // in one.
  return name.find('/') == std::string::npos ? run.read_path() + name : name;
}

// Picks basins by their number of contributing pixels, between the two size keys. Both branches
// use the same rasters and limits and remove nested basins; they differ in whether basins touched
// by nodata or the edge are dropped. The list can come back empty, and select_basins deals with
// that.
std::vector<int> select_by_window(const FlowStretch& s, const QelJunctionNetwork& network,
                                  const QelIndexRaster& contributing, bool prune_edges)
{
  const QelRunParameters& p = s.Run.Parameters;
  const int lower = p.get(keys::minimum_basin_size_pixels);
  const int upper = p.get(keys::maximum_basin_size_pixels);
  // Built once because both branches print it, each at a different place in its message.
  const std::string limits =
      "The pixel limits are: lower: " + std::to_string(lower) + " and upper: " + std::to_string(upper);
  // This branch returns from inside, so the edge warning further down is printed only for a
  // selection that keeps edge basins.
  if (prune_edges)
  {
    qel_notice_stream() << "I am going to select basins for you using an algorithm. " << std::endl
                        << "I am going to look for basins in a pixel window that are not influended by nodata."
                        << std::endl
                        << "I am also going to remove any nested basins." << std::endl
                        << limits << std::endl;
    return network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
        s.flow(), s.filled(), contributing, lower, upper);
  }
  qel_notice_stream() << "\n\n" << qel_rule(38) << std::endl
                      << "I am going to select basins for you using an algorithm. " << std::endl
                      << "I am going to look for basins in a pixel window." << std::endl
                      << "I am also going to remove any nested basins." << std::endl;
  // The warning goes out before the selection runs, so the user has it even when the run later
  // stops for want of basins.
  warn_of_edge_basins("!!!!WARNING!!!! you are selecting basins");
  qel_notice_stream() << limits << std::endl << qel_rule(38) << "\n\n" << std::endl;
  return network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_Keep_Edge(
      s.flow(), s.filled(), contributing, lower, upper);
}

// Chooses the baselevel junctions from one source, in this order: the junction list file, then the
// outlet coordinates, then the pixel window. A set list file therefore wins even when
// get_basins_from_outlets is on. The largest-basin step and the check for an empty list apply to
// all three, so the callers receive at least one junction.
std::vector<int> select_basins(const FlowStretch& s, const QelJunctionNetwork& network,
                               const QelIndexRaster& contributing)
{
  const MetricsRun& run = s.Run;
  // An unset file comes back as the word "NULL", not as an empty string, and the test below has to
  // read that word as unset for the other two sources to be reached.
  const std::string list_file = junction_list_file(run);
  const bool prune_edges = run.on(keys::prune_edge_draining_basins);
  std::vector<int> junctions;
  // Each branch records the keys that shaped its selection. They are used only in the fatal
  // message at the end, so that it points to the settings of the source in use. A branch that
  // starts to depend on another key should add it here.
  std::vector<QelKeyName> deciding_keys;
  if (qel_file_is_set(list_file))
  {
    deciding_keys = {keys::BaselevelJunctions_file, keys::prune_edge_draining_basins};
    // Junction numbers have meaning only within one network, so the reader is also given the
    // number of junctions this network has.
    junctions = qel_read_baselevel_junctions(list_file, network.get_NJunctions());
    if (prune_edges)
    {
      qel_notice_stream() << "I am pruning junctions that are influenced by the edge of the DEM!" << std::endl
                          << "This is necessary because basins draining to the edge will have incorrect chi values."
                          << std::endl;
      // The count has to be taken before the pruning overwrites the list. The check after it
      // compares the two, for instance 5 junctions read and 0 left, and can then name the file and
      // the pruning key as the reason.
      const std::size_t read = junctions.size();
      junctions = network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, s.flow(), s.filled());
      qel_require_junctions_left_from_file(list_file, read, junctions.size(), keys::prune_edge_draining_basins.name());
    }
    else
    {
      qel_notice_stream() << "\n\n" << qel_rule(38) << std::endl;
      warn_of_edge_basins("WARNING you are selecting basins");
      qel_notice_stream() << qel_rule(38) << "\n\n" << std::endl;
    }
    qel_notice_stream() << "The remaining baselevel junctions are: " << std::endl;
    for (int junction : junctions)
      qel_notice_stream() << junction << std::endl;
  }
  else if (run.on(keys::get_basins_from_outlets))
  {
    // The outlet table is demanded only in this branch, so a run that takes its junctions from a
    // list file or from the pixel window gets past this function without basin_outlet_csv.
    const std::string outlets =
        run.read_path() + run.Parameters.required_file(keys::basin_outlet_csv,
                                                       keys::get_basins_from_outlets.name() + ": true",
                                                       QelFileKind::Table);
    // The contributing-pixel threshold is not an argument of the snapping call below, but it is
    // listed so that the message for an empty result names it as well.
    deciding_keys = {keys::basin_outlet_csv, keys::search_radius_nodes, keys::threshold_contributing_pixels};
    qel_notice_stream() << "I am going to get basins lat-long coordinates" << std::endl
                        << "The file is: " << outlets << std::endl;
    // Outlets snap down their flow paths to the first channel of order 3 or more.
    const int outlet_order = 3;
    junctions = network.snap_point_locations_to_upstream_junctions_from_latlong_csv(
        outlets, run.Parameters.get(keys::search_radius_nodes), outlet_order, s.flow(), run.Header);
  }
  else
  {
    deciding_keys = {keys::minimum_basin_size_pixels, keys::maximum_basin_size_pixels,
                     keys::threshold_contributing_pixels, keys::prune_edge_draining_basins};
    // The only source that uses the contributing raster to find the basins. The edge switch is
    // passed on because here pruning is part of the selection itself, whereas the list file is
    // pruned after it is read.
    junctions = select_by_window(s, network, contributing, prune_edges);
  }

  // Runs after whichever source was used, so it also narrows a list file or a set of outlets. The
  // test for an empty list keeps the largest-basin search from being called with nothing to
  // compare and leaves that case to the fatal message below.
  if (run.on(keys::only_take_largest_basin) && !junctions.empty())
  {
    qel_notice_stream() << "\n\n" << qel_rule(26) << std::endl
                        << "I am only going to take the largest basin." << std::endl;
    qel_warning_stream().naming(keys::minimum_basin_size_pixels.name())
        << "WARNING: the basins have already been selected within the pixel window" << std::endl
        << "If you want to get largest basin in the DEM you need to " << std::endl
        << "Set minimum_basin_size_pixels to a very large number." << std::endl;
    qel_notice_stream() << qel_rule(28) << "\n" << std::endl;
    junctions = network.Prune_Junctions_Largest(junctions, s.flow(), contributing);
  }
  qel_notice_stream() << "The number of basins I will analyse is: " << junctions.size() << std::endl;
  // One check serves all three sources and comes after the last step that can shorten the list.
  // The steps called from basin_stretch rely on it and do not test for an empty basin list
  // themselves.
  if (junctions.empty())
    qel_fatal("I am stopping here since I don't have any basins to analyse.\n" +
              qel_deciding_keys_line(run.Parameters, deciding_keys));
  qel_notice_stream() << "The baselevel junction numbers are: " << std::endl;
  for (int junction : junctions)
    qel_notice_stream() << junction << ", ";
  qel_notice_stream() << std::endl;
  return junctions;
}

// Every junction upslope of each basin's junction, basin by basin; fatal
// with `empty_message` when there is none to measure.
std::vector<int> junctions_in_basins(const QelJunctionNetwork& network, const std::vector<int>& basins,
                                     const std::string& empty_message)
{
  // The message is the caller's, so the run stops with words about the measurement that was asked
  // for, junction angles or segment bearings.
  const std::vector<int> junctions = qel_junctions_in_basins(network, basins);
  if (junctions.empty())
    qel_fatal(empty_message);
  return junctions;
}

// Writes one raster for all selected basins together: junctions become outlet nodes, the nodes
// give a mask of everything upslope, and the mask blanks the rest. The heights are those of the
// filled surface, not of the DEM as it was read.
void clip_to_basins(const FlowStretch& s, const QelJunctionNetwork& network, const std::vector<int>& basins)
{
  qel_notice_stream() << "I will now clip the raster to your basins" << std::endl;
  const std::vector<int> outlets = network.get_node_list_from_junction_list(basins);
  const QelRaster mask = s.flow().get_upslope_node_mask(outlets);
  const QelRaster clipped =
      s.filled().mask_to_nodata_using_threshold_using_other_raster_expunge_nodata_in_mask(0.5f, true, mask);
  qel_notice_stream() << "I've got only the masked raster, now I am going to reduce the size of the DEM " << std::endl
                      << "So it only includes the basin you selected." << std::endl;
  // Trimming has to follow the masking, because only then are the surroundings nodata that can be
  // cut away. Done the other way round, the raster would keep the extent of the whole DEM.
  s.Run.write(clipped.RasterTrimmer(), "_BASINCLIP");
}

// max, 84th percentile, median, 16th percentile and min of a raster over a basin.
void write_basin_statistics(std::ostream& out, const QelBasin& basin, const QelFlowInfo& flow,
                            const QelRaster& raster)
{
  // Continues a row already begun: every value brings its own leading comma and no newline is
  // written. The order has to match the header in basin_statistics, which reads max, 84, median,
  // 16, min for both slope and curvature.
  out << ',' << basin.CalculateBasinMax(flow, raster) << ',' << basin.CalculateBasinPercentile(flow, raster, 84)
      << ',' << basin.CalculateBasinMedian(flow, raster) << ',' << basin.CalculateBasinPercentile(flow, raster, 16)
      << ',' << basin.CalculateBasinMin(flow, raster);
}

// Writes one row per basin, with five columns each for slope and curvature when their print
// switches are on. The same two flags steer the rasters, the header and the rows, so a new group
// of columns needs its test in all three places or the columns shift.
void basin_statistics(const FlowStretch& s, const QelJunctionNetwork& network, const std::vector<int>& basins)
{
  const MetricsRun& run = s.Run;
  const QelFlowInfo& flow = s.flow();
  qel_notice_stream() << "Hello there, I am getting some basin statistics." << std::endl;
  const bool slope = run.on(keys::print_slope);
  const bool curvature = run.on(keys::print_curvature);
  // Sampled by the routing's rows and columns, so on the routing's grid.
  QelRaster slope_raster, curvature_raster;
  // The metrics list is empty when no surface fit ran, so an element is taken from it only under
  // the switch that asks for that raster. Otherwise the raster stays default-constructed and is
  // not read below.
  if (slope)
    slope_raster = qel_on_flow_grid(s.Metrics[kSlopeMetric], s.filled());
  if (curvature)
    curvature_raster = qel_on_flow_grid(s.Metrics[kCurvatureMetric], s.filled());

  // With print_slope alone the header has seven columns: id, junction_number and the five slope
  // columns. A row then starts, for example, "0,152," where 0 is the basin's place in the list and
  // 152 its junction.
  QelOutputFile out(run.prefix() + "_basin_details.csv");
  out.stream() << "id,junction_number";
  if (slope)
    out.stream() << ",slope_max,slope_84,slope_median,slope_16,slope_min";
  if (curvature)
    out.stream() << ",curv_max,curv_84,curv_median,curv_16,curv_min";
  out.stream() << '\n';
  int without_slope = 0, without_curvature = 0;
  for (std::size_t i = 0; i < basins.size(); ++i)
  {
    qel_notice_stream() << "Processing basin " << i << " of " << basins.size() << std::endl;
    const QelBasin basin(basins[i], flow, network);
    // The id is the position in the basin list, not the junction number. basin_perimeters numbers
    // its files by the same position, so id 3 here belongs to the files with "_basin_3" in their
    // names.
    out.stream() << i << ',' << basins[i];
    if (slope)
    {
      write_basin_statistics(out.stream(), basin, flow, slope_raster);
      // A basin without a single valid cell still gets its row, so the ids stay unbroken; it is
      // only counted here for the warning after the loop. Slope and curvature are counted apart
      // because either can be off.
      without_slope += basin.CalculateNumDataPoints(flow, slope_raster) == 0 ? 1 : 0;
    }
    if (curvature)
    {
      write_basin_statistics(out.stream(), basin, flow, curvature_raster);
      without_curvature += basin.CalculateNumDataPoints(flow, curvature_raster) == 0 ? 1 : 0;
    }
    out.stream() << '\n';
  }
  out.commit();
  if (without_slope > 0 || without_curvature > 0)
  {
    // The larger count is taken and not the sum, because a basin that lacks both values would
    // otherwise count twice: 3 without slope and the same 3 without curvature give 3, not 6.
    const int without_data = std::max(without_slope, without_curvature);
    qel_warning_stream().counting(without_data).naming(keys::surface_fitting_radius.name())
        << "Warning: " << without_data << " of " << basins.size()
        << " basins have no slope or curvature value (the fitting window of surface_fitting_radius "
        << run.Parameters.get(keys::surface_fitting_radius)
        << " m leaves their cells nodata), so their statistics in _basin_details.csv are nodata." << std::endl;
  }
}

// Writes three tables per basin: the perimeter as first found, the cleaned one, and the cleaned
// one in order. All three come from the same basin object, which changes between the writes, so
// the order of the calls decides what each file holds.
void basin_perimeters(const FlowStretch& s, const QelJunctionNetwork& network, const std::vector<int>& basins)
{
  const MetricsRun& run = s.Run;
  QelFlowInfo& flow = s.flow();
  qel_notice_stream() << "I am now going to print some basin perimeter information." << std::endl
                      << "The will be a different file for each basin, use the basin info csv to tell you which "
                         "basin is which."
                      << std::endl
                      << "The basin perimeter files will have the basin number in the filename" << std::endl;
  for (std::size_t i = 0; i < basins.size(); ++i)
  {
    qel_notice_stream() << "Processing basin " << i << " of " << basins.size() << std::endl;
    // Not const, unlike the basin in basin_statistics, because setting and cleaning the perimeter
    // change the object.
    QelBasin basin(basins[i], flow, network);
    const std::string name = run.prefix() + "_basin_" + std::to_string(i);
    // The perimeter has to be set before anything can be printed or cleaned. The first table is
    // written before clean_perimeter runs, since afterwards the uncleaned perimeter is no longer
    // held here.
    basin.set_Perimeter(flow);
    basin.print_perimeter_to_csv(flow, name + "_perimeter.csv");
    basin.clean_perimeter(flow);
    basin.print_perimeter_to_csv(flow, name + "_CLEANperimeter.csv");
    // Ordering comes last so that it works on the cleaned nodes. The ordered list is returned and
    // printed through the flow object, which adds the filled elevation of each node as a column.
    std::vector<int> ordered = basin.order_perimeter_nodes_KVT(flow);
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(ordered, name + "_CLEAN_ORDEREDperimeter.csv",
                                                              s.filled(), "elevation(m)");
  }
}

// The frame printed before the channels of the chi data map.
void print_channel_choice(bool extend)
{
  qel_notice_stream() << "\n\n" << qel_rule(53) << std::endl
                      << "I am now getting the channels by basin." << std::endl
                      << qel_channel_extension_note(extend);
  qel_notice_stream() << "Note if you have nested basins the basin numbers only take the larger basin." << std::endl
                      << qel_rule(53) << "\n" << std::endl;
}

// Chi of every channel node of the basins, with the basin raster when asked.
void chi_data_maps(const FlowStretch& s, QelJunctionNetwork& network, const std::vector<int>& basins,
                   const QelRaster& flow_distance)
{
  const MetricsRun& run = s.Run;
  // Shares the grid: the chi tools take the raster as a mutable reference.
  QelRaster distance = QelRaster::sharing(flow_distance);
  const QelRunParameters& p = run.Parameters;
  QelFlowInfo& flow = s.flow();
  // The threshold conversion in the next call matters for the result: 1000 cells of 10 m by 10 m
  // stand for 100000 square metres. Passing the bare count would compare 1000 with areas and let
  // in far smaller channels.
  qel_notice_stream() << "I am calculating the chi coordinate." << std::endl;
  // The threshold is a count of cells; the chi operation compares areas.
  QelRaster chi = flow.get_upslope_chi_from_all_baselevel_nodes(
      p.get(keys::m_over_n), p.get(keys::A_0), flow.area_of_cells(p.get(keys::threshold_contributing_pixels)));

  const bool extend = run.on(keys::extend_channel_to_node_before_receiver_junction);
  print_channel_choice(extend);
  const int nodes_to_visit = 10;
  // These three lists are empty until one of the two network calls below fills them. The chi tools
  // further down read them, so those can only be built after the channels have been found.
  std::vector<int> sources, outlets, baselevels;
  if (extend)
    network.get_overlapping_channels_to_downstream_outlets(flow, basins, distance, sources, outlets,
                                                             baselevels, nodes_to_visit);
  else
    network.get_overlapping_channels(flow, basins, distance, sources, outlets, baselevels,
                                       nodes_to_visit);
  qel_notice_stream() << "I've got the overlapping channels. The baselevel junctions are now: " << std::endl;
  for (int junction : basins)
    qel_notice_stream() << junction << std::endl;
  qel_notice_stream() << "And the baselevel nodes of each basin are: " << std::endl;
  // The baselevel list is filled by the network and need not be as long as the basin list, so the
  // loop stops at the shorter one: 4 basins with 3 baselevel nodes print 3 lines.
  for (std::size_t i = 0; i < basins.size() && i < baselevels.size(); ++i)
    qel_notice_stream() << baselevels[i] << std::endl;

  QelRaster drainage_area = flow.write_DrainageArea_to_QelRaster();
  // Builds a fresh, filled chi tools object on each call. The captures are by reference, so it
  // sees the channel lists and rasters as they are when it is called, and it must not outlive this
  // function.
  auto filled_chi_tools = [&]() {
    QelChiTools tools(flow);
    tools.chi_map_automator_chi_only(flow, sources, outlets, baselevels, s.filled(), distance,
                                     drainage_area, chi);
    return tools;
  };
  if (run.on(keys::print_basin_raster))
  {
    qel_notice_stream() << "I am going to print the basins for you. " << std::endl
                        << "This is using the full chi data" << std::endl;
    // The basin raster gets an object of its own, which is gone at the end of this statement.
    // Whatever print_basins changes in it cannot reach the data map, and two filled objects are
    // not held at once; the price is that the chi map is computed twice.
    filled_chi_tools().print_basins(flow, network, basins, run.prefix());
  }
  qel_notice_stream() << "I am going to print some simple chi data maps for visualisation." << std::endl
                      << "These data maps are also useful for visualising channel networks and making channel profiles."
                      << std::endl;
  QelChiTools tools = filled_chi_tools();
  const std::string table = run.prefix() + "_chi_data_map.csv";
  if (run.on(keys::use_extended_channel_data))
    tools.print_chi_data_map_to_csv_with_junction_information(flow, network, table);
  else
    tools.print_chi_data_map_to_csv(flow, table);
  // Has to follow the printing above, because the GeoJSON copy is made from the finished CSV
  // table.
  if (run.on(keys::convert_csv_to_geojson))
    qel_write_geojson_copy(flow.grid_header(), table, run.prefix() + "_chi_data_map.geojson");
}

// The basin raster and its table without chi data: every basin key is nodata.
void basin_raster_without_chi(const FlowStretch& s, QelJunctionNetwork& network, const std::vector<int>& basins)
{
  qel_notice_stream() << "I am going to print the basins for you. " << std::endl
                      << "I am not printing the chi data maps." << std::endl;
  // The object is constructed but the chi mapping is not run on it, which spares the work on
  // channels and chi when only the basin raster is wanted.
  QelChiTools empty(s.flow());
  empty.print_basins(s.flow(), network, basins, s.Run.prefix());
}

// Selects the basins once and hands the same list, in the same order, to every step whose switch
// is on, which is what keeps basin numbers consistent between outputs. The network is taken as
// mutable because the chi and basin raster steps need it so.
void basin_stretch(const FlowStretch& s, QelJunctionNetwork& network, const QelIndexRaster& contributing,
                   const QelRaster& flow_distance)
{
  const MetricsRun& run = s.Run;
  qel_notice_stream() << "I am now going to extract some basins for you." << std::endl
                      << "The trigger for this is: " << std::endl;
  // The key list refers to the key objects themselves, so comparing addresses is enough to
  // recognise find_basins, which is printed in plain words while the others show their key names.
  for (const QelBoolKey& key : kBasinKeys)
    if (run.on(key))
      qel_notice_stream() << (&key == &keys::find_basins ? "find basins" : key.name()) << std::endl;

  const std::vector<int> basins = select_basins(s, network, contributing);
  if (run.on(keys::print_junction_angles_to_csv_in_basins))
  {
    // The angles are measured at every junction upslope of the chosen ones, not just at the basin
    // outlets, so the list is widened first. The segment bearings below do the same.
    const std::vector<int> junctions = junctions_in_basins(
        network, basins, "I am stopping here since I don't have any junctions over which to measure the junction angle.");
    qel_notice_stream() << "I am getting junction angles in your basins." << std::endl;
    junction_angles(s, network, junctions, "_FULL_Basins_JAngles");
  }
  if (run.on(keys::print_segment_bearings_and_gradients_to_csv_in_basins))
  {
    const std::vector<int> junctions = junctions_in_basins(
        network, basins,
        "I am stopping here since I don't have any junctions over which to measure the segment gradients and "
        "bearings.");
    qel_notice_stream() << "I am running the segment bearing routine. Use this to ." << std::endl;
    segment_bearings(s, network, junctions, "_basins_segment_bearings");
  }
  if (run.on(keys::clip_raster_to_basins))
    clip_to_basins(s, network, basins);
  if (run.on(keys::calculate_basin_statistics))
    basin_statistics(s, network, basins);
  if (run.on(keys::print_basin_perimeters))
    basin_perimeters(s, network, basins);
  // With both switches on, chi_data_maps prints the basin raster itself, with chi data. The else
  // keeps the version without chi from being written as well under the same prefix.
  if (run.on(keys::print_chi_data_maps))
    chi_data_maps(s, network, basins, flow_distance);
  else if (run.on(keys::print_basin_raster))
    basin_raster_without_chi(s, network, basins);
}
}  // namespace basic_metrics
