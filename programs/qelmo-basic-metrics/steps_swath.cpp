// Swath profiles along a line or a channel, and the channel bearings.
#include "steps.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "geodesy/QelShapeTools.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "network/QelNetworkSelections.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

namespace basic_metrics
{
// ---------------------------------------------------------------------------
// Swath profiles
// ---------------------------------------------------------------------------

// A baseline: eastings, northings and distances along it, in order.
struct Baseline
{
    // Entry i of the three vectors describes one point, so they must stay the same length. An
    // empty baseline means there was no channel to follow, and swath_profile then makes no
    // profile.
    std::vector<float> X, Y, Distance;
};

// One method, chosen explicitly; a wrong choice stops the run (status 1:
// nothing was made). A method switched on has switched
// calculate_swath_profile on with it (settle_basic_metrics_settings).
void require_one_swath_method(const QelRunParameters& p)
{
  // Relies on apply_fix_ups having run: a line or channel switch has by then turned the profile
  // on, so a method without a profile needs no case here. With all three switches off the check
  // passes and no swath is asked for.
  const bool along_line = p.get(keys::calculate_swath_along_line);
  const bool along_channel = p.get(keys::calculate_swath_along_channel);
  if (along_line && along_channel)
    qel_fatal("You can only use one swath method.\n"
              "Choose *EITHER* calculate_swath_along_line *OR* calculate_swath_along_channel\n"
              "Exiting so you can fix.");
  // Two methods at once have been refused above, so what is left to catch is a profile asked for
  // with no method. Past this point a profile that is on has exactly one method.
  if (p.get(keys::calculate_swath_profile) && !along_line && !along_channel)
    qel_fatal("You can't set calculate_swath_profile to true without choosing a method.\n"
              "Please select EITHER calculate_swath_along_line OR calculate_swath_along_channel\n"
              "You cannot choose both.\n"
              "Exiting for you to fix.");
}

// "easting,northing,latitude,longitude" with enough digits for a position to
// the millimetre, so the table converts to GeoJSON.
void write_swath_baseline(const QelRaster& dem, const Baseline& baseline, const std::string& file_name)
{
  // The DEM's georeferencing gives the zone for the conversion, so the baseline must be in the
  // DEM's own coordinates.
  const QelGridUTMZone zone(dem.get_GeoReferencingStrings(), dem.get_NoDataValue());
  QelCoordinateConverterLLandUTM converter;
  struct Point
  {
      double easting, northing, latitude, longitude;
  };
  typedef const Point& P;
  const QelTableSchema<Point> schema{
      {"easting", [](std::ostream& out, P p) { out << qel_format_general(p.easting, 10); }},
      {"northing", [](std::ostream& out, P p) { out << qel_format_general(p.northing, 10); }},
      {"latitude", [](std::ostream& out, P p) { out << qel_format_general(p.latitude, 10); }},
      {"longitude", [](std::ostream& out, P p) { out << qel_format_general(p.longitude, 10); }}};
  QelOutputFile out(file_name);
  schema.write_header(out.stream());
  for (std::size_t i = 0; i < baseline.X.size(); ++i)
  {
    // The two zeros are placeholders: lat_long fills latitude and longitude through the references
    // before the row is written.
    Point point{baseline.X[i], baseline.Y[i], 0, 0};
    zone.lat_long(baseline.X[i], baseline.Y[i], converter, point.latitude, point.longitude);
    schema.write_row(out.stream(), point);
  }
  // The commit comes after the last row, and line_baseline makes the GeoJSON copy from this file
  // only after the function has returned.
  out.commit();
}

// Turns the swath points into a baseline of evenly spaced points. It measures the line, checks the
// spacing against that length, lays the points and writes them as a table. The order of x and y is
// the order of the line, so shuffled points would give a different, longer or shorter, line.
Baseline line_baseline(const MetricsRun& run, const QelRaster& dem, const std::vector<float>& x,
                       const std::vector<float>& y)
{
  // The length is summed over the segments in double: points (0,0), (30,40) and (30,100) give 50 +
  // 60 = 110. Testing i + 1 against the sizes, instead of i against size() - 1, keeps the unsigned
  // arithmetic from wrapping round on an empty list.
  double line_length = 0;
  for (std::size_t i = 0; i + 1 < x.size() && i + 1 < y.size(); ++i)
    line_length += std::hypot(static_cast<double>(x[i + 1]) - x[i], static_cast<double>(y[i + 1]) - y[i]);
  // The check needs the length of the line, so it follows the sum, and it comes before the spacing
  // is used to lay any points.
  run.Startup.require_steps_within_grid(keys::swath_point_spacing, 0.0, line_length, run.Header);
  const float spacing = run.Parameters.get(keys::swath_point_spacing);
  qel_notice_stream() << "I am going to get the swath profile along a line that is" << std::endl
                      << "made up of segments derived from your swath points file" << std::endl
                      << "Segmenting the swath baseline with a spacing of " << spacing << std::endl;
  Baseline baseline;
  evenly_spaced_points_along_polyline(x, y, spacing, baseline.X, baseline.Y, baseline.Distance);
  const std::vector<std::pair<float, float>> pairs = evenly_spaced_points_along_polyline(x, y, spacing);
  qel_notice_stream() << "Got the segmented baseline." << std::endl
                      << "Number of points is: " << pairs.size() << std::endl
                      << "Converting pairs to UTM vectors." << std::endl;
  std::vector<float> pair_x, pair_y;
  convert_pairs_to_x_and_y_vecs(pairs, pair_x, pair_y);
  qel_notice_stream() << "Done." << std::endl;

  const std::string table = run.prefix() + "_swath_baseline.csv";
  write_swath_baseline(dem, baseline, table);
  if (run.on(keys::convert_csv_to_geojson))
    qel_write_geojson_copy(dem.grid_header(), table, run.prefix() + "_swath_baseline.geojson");
  return baseline;
}

// The channel from the first point down to the channel node nearest the
// second point (or to base level when the path never meets that node).
Baseline channel_baseline_from_ends(const MetricsRun& run, const QelRaster& dem, const std::vector<float>& x,
                                    const std::vector<float>& y)
{
  // Finds a channel from its two ends: the DEM is filled and routed, a network is built from the
  // threshold's sources, the flow path is followed from the first point, and it is cut at the
  // channel node found for the second. The order of the points matters, since a flow path runs
  // downstream from x[0], y[0].
  const QelRunParameters& p = run.Parameters;
  qel_notice_stream() << "Okay, the channel file has two nodes. " << std::endl
                      << "This means I need to find the channel. " << std::endl
                      << "To do this I need to get the flow info object, which will take a little while." << std::endl
                      << "Also I am assuming your first point is the upstream point" << std::endl
                      << "and the second point is the downstream point." << std::endl;
  // Filling and routing are done as two steps here, where channel_bearings does them in one call,
  // because the filled surface is needed again for the channel table.
  const QelFillAndRoute rule = run.dem_fill_rule();
  // The table writer takes the filled surface as a mutable reference; it is
  // not changed.
  QelRaster filled = rule.condition(dem);
  QelFlowInfo flow = rule.route(filled);
  qel_notice_stream() << "Finished flow routing for the swath." << std::endl;
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources =
      flow.get_sources_index_threshold(contributing, p.get(keys::threshold_contributing_pixels));
  // The network below is built from these sources, so they are checked first, against the same key
  // that the threshold was read from.
  qel_require_threshold_sources(sources, flow, p, keys::threshold_contributing_pixels);
  QelRaster flow_distance = flow.distance_from_outlet();
  const QelJunctionNetwork network(sources, flow);

  Baseline baseline;
  const std::vector<int> path = flow.get_flow_path(x[0], y[0]);
  if (path.empty())
  {
    qel_warning_stream() << "Warning: the upstream point of the swath channel lies on no node of the flow routing; "
                            "there is no channel to follow."
                         << std::endl;
    // The run goes on after this warning. The empty baseline is the signal to swath_profile, which
    // returns before it reads a last distance.
    return baseline;
  }
  qel_notice_stream() << "The search radius is: " << p.get(keys::search_radius_nodes) << std::endl;
  // The second point need not lie on the channel: the search radius and the stream order threshold
  // guide the choice of the channel node near it, and the path is followed as far as that node.
  const std::vector<int> nodes = qel_flow_path_to_nearest_channel_node(
      path, network, flow, x[1], y[1], p.get(keys::search_radius_nodes),
      p.get(keys::threshold_stream_order_for_snapping));
  // Each node becomes a row and column, then a position, so the baseline follows the channel's
  // cells and not the two points given. The three vectors grow together, which keeps their entries
  // matched.
  for (int node : nodes)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    float node_x = 0, node_y = 0;
    flow.get_x_and_y_locations(row, col, node_x, node_y);
    baseline.X.push_back(node_x);
    baseline.Y.push_back(node_y);
    // This is the distance from the outlet, not from the first point, so the values fall along the
    // baseline as it runs downstream.
    baseline.Distance.push_back(flow_distance.get_data_element(row, col));
  }
  QelRaster drainage_area = flow.write_DrainageArea_to_QelRaster();
  // The name is passed without its ending; the table is read back below as
  // _swath_channel_nodes.csv. That table can serve as the swath points file of a later run, as it
  // holds the flow distances channel_baseline asks for.
  flow.print_vector_of_nodeindices_to_csv_file_with_latlong(nodes, p.WritePath, p.WriteFname + "_swath_channel",
                                                            filled, flow_distance, drainage_area);
  if (run.on(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Printing the geojson of the swath channel." << std::endl;
    qel_write_geojson_copy(flow.grid_header(), run.prefix() + "_swath_channel_nodes.csv",
                           run.prefix() + "_swath_channel.geojson");
  }
  return baseline;
}

// Chooses between two kinds of channel file by the number of points. swath_profile has already
// refused fewer than two, so exactly two are taken as the ends of a channel still to be found, and
// three or more as a full record that must bring its own flow distances.
Baseline channel_baseline(const MetricsRun& run, const QelRaster& dem, const QelSpatialCSVReader& points,
                          const std::vector<float>& x, const std::vector<float>& y)
{
  qel_notice_stream() << "I am going to calculate a swath along a channel!" << std::endl
                      << "I need to check your channel file to see if it is a full channel record" << std::endl
                      << "Or just the start and end points (i.e., if it has two nodes)" << std::endl;
  if (x.size() == 2)
    return channel_baseline_from_ends(run, dem, x, y);

  qel_notice_stream() << "The channel file has more than two nodes. " << std::endl
                      << "I am assuming this is a fully functional channel file. " << std::endl
                      << "I need to look at this file for the correct header (flow_distance)" << std::endl
                      << "If it doesn't have it, the file isn't correctly formatted." << std::endl;
  // Whitespace is removed from column names, so a header written as "flow distance (m)" is matched
  // by this name.
  if (!points.is_column_in_csv("flowdistance(m)"))
  {
    // The latitude and longitude columns are held apart from the others.
    std::string columns = "its latitude and longitude";
    for (const auto& column : points.get_data_map())
      columns += ", " + column.first;
    qel_warning_stream() << "You are attempting to load a swath baseline file but it does not contain" << std::endl
                         << "A flowdistance(m) column (note that whitespace in column names are removed)" << std::endl
                         << "The column names in this file are: " << columns << std::endl;
    qel_fatal("I am afaid I will need to exit.\nFATAL ERROR: the swath points file " +
              run.text(keys::swath_points_csv) + " (swath_points_csv) holds " + std::to_string(x.size()) +
              " points but no flowdistance(m) column (its columns: " + columns +
              "); a swath along a channel of more than two points needs the flow distance of each, as the "
              "_swath_channel_nodes.csv of a run from two points has.");
  }
  qel_notice_stream() << "Super, I've go the distances in the file." << std::endl;
  // The points are used as they stand, in file order, with no routing or snapping. Coordinates and
  // distances come from the same reader, so entry i of each belongs to the same point.
  return Baseline{x, y, points.data_column_to_float("flowdistance(m)")};
}

// Runs a swath from the points file to the profile: read the points, check them, turn them into a
// baseline by the chosen method, check the bin spacing, then hand the baseline to the DEM. The
// cheap checks on the points come before the baseline, which for a channel of two points means
// filling and routing the whole DEM.
void swath_profile(const MetricsRun& run, const QelRaster& dem)
{
  const QelRunParameters& p = run.Parameters;
  qel_notice_stream() << "This is exciting! I get to make a swath profile!!" << std::endl;
  // require_one_swath_method leaves just one method on, so when it is not the line it is the
  // channel. The switch is handed to table_name along with the key of the points file.
  const QelBoolKey& baseline_switch =
      run.on(keys::calculate_swath_along_line) ? keys::calculate_swath_along_line : keys::calculate_swath_along_channel;
  QelSpatialCSVReader points = run.points_table(run.table_name(keys::swath_points_csv, baseline_switch, false));
  points.require_points("swath points (swath_points_csv)", false);
  std::vector<float> x, y;
  points.get_x_and_y_from_latlong(x, y);
  // The points have been converted from latitude and longitude before this test, as the DEM is
  // asked in its own coordinates. A single point outside it stops the run; none is dropped, since
  // that would change the line without notice.
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!dem.check_if_point_is_in_raster(x[i], y[i]))
      qel_fatal("There is a point in the swath baseline that is not in the raster.\n"
                "You need to either correct your raster or correct this point.");
  if (x.size() < 2)
    qel_fatal("\nFATAL ERROR: the swath points file " + p.get(keys::swath_points_csv) +
              " holds one point; a swath line needs at least two (swath_points_csv)");

  const Baseline baseline =
      run.on(keys::calculate_swath_along_line) ? line_baseline(run, dem, x, y) : channel_baseline(run, dem, points, x, y);
  // An empty baseline has no last distance, and calling back() on an empty vector is undefined, so
  // the return must stay ahead of the next check.
  if (baseline.X.empty())
    return;
  run.Startup.require_steps_within_grid(keys::swath_bin_spacing, 0.0, baseline.Distance.back(), run.Header);

  const float width = p.get(keys::swath_width);
  const float bin_width = p.get(keys::swath_bin_spacing);
  const bool print_rasters = run.on(keys::print_swath_rasters);
  // The category raster is read only when a categorised swath is asked for. That swath takes the
  // same baseline, width and bins as the plain one, but its prefix ends in _categorised.
  if (run.on(keys::make_categorised_swath))
  {
    QelIndexRaster categories(
        p.raster_path_of(keys::swath_category_raster_prefix, keys::make_categorised_swath.name() + ": true"),
        run.extension(), p.RasterReading);
    dem.make_swaths_from_categorised(baseline.X, baseline.Y, baseline.Distance, width, bin_width,
                                         run.prefix() + "_categorised", print_rasters, categories);
  }
  else
    dem.make_swath(baseline.X, baseline.Y, baseline.Distance, width, bin_width, run.prefix(), print_rasters);
}

// ---------------------------------------------------------------------------
// Channel bearings
// ---------------------------------------------------------------------------

void print_test_bearing(const MetricsRun& run)
{
  qel_notice_stream() << "Bearing is: " << run.Parameters.get(keys::test_bearing) << std::endl;
}

// Reads the valley points, routes the DEM, finds the flow nodes of the points and works out
// bearings along them. The routing must come before the node lookup, because node indices have a
// meaning only within one routing.
void channel_bearings(const MetricsRun& run, const QelRaster& dem)
{
  const QelRunParameters& p = run.Parameters;
  qel_notice_stream() << "I am going to test some code for valley and channel widths" << std::endl
                      << "I am loading a channel file. " << std::endl;
  QelSpatialCSVReader points =
      run.points_table(run.table_name(keys::valley_points_csv, keys::channel_and_valley_width_extraction, false));
  points.require_points("valley points (valley_points_csv)", false);
  QelFlowInfo flow = run.dem_fill_rule().fill_and_route(dem);
  // Points off the routing are left out of the list.
  const std::vector<int> nodes = points.get_nodeindices_from_lat_long(flow);

  // This switch decides whether the bearings are written to the table as well as returned in the
  // two vectors.
  const bool print_bearings = run.on(keys::print_channel_bearings);
  const std::string table = run.prefix() + "_bearings.csv";
  std::vector<int> bearing_nodes;
  std::vector<float> bearings;
  flow.calculate_bearings_from_nodelist(nodes, p.get(keys::channel_bearing_node_spacing), print_bearings, table,
                                        bearing_nodes, bearings);
  // Both switches are needed: without print_channel_bearings there is no table from this run to
  // make a copy of.
  if (print_bearings && run.on(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Printing the geojson of the channel_bearings" << std::endl;
    qel_write_geojson_copy(flow.grid_header(), table, run.prefix() + "_bearings.geojson");
  }
}
}  // namespace basic_metrics
