// qelmo-basic-metrics: surface metrics, shading, terrain editing, swath
// profiles, drainage area by several flow schemes, channel networks and basin
// summaries of one DEM, each analysis under its own switches.
//
// The blocks run in one fixed order: start-up, DEM preparation, the blocks on
// the DEM in memory (swaths, bearings, punching and valley tools, shading and
// relief, surface metrics, single-channel tools), then, when any switch of the
// flow gate is set, the flow block with its tagging, drainage-area, network
// and basin stretches. Blocks that edit terrain work on copies: the DEM in
// memory changes only where fill_interior_nodata asks for it.
//
// Every output is named output prefix (write path + write fname) + a suffix.
#include "parameters.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/QelProgramStartup.hpp"
#include "basins/QelBasin.hpp"
#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterFormat.hpp"
#include "raster/QelRasterInfo.hpp"
#include "spectral/QelRasterSpectral.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"

namespace
{
// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

// What the blocks share: the start-up (for its settings and its filling rule),
// the DEM header, the DEM in memory and the surface-fitting rasters.
struct MetricsRun
{
    QelProgramStartup& Startup;
    QelRunParameters& Parameters;
    QelRasterInfo Header;
    QelRaster DEM;
    // The ten rasters of the surface fit, empty when no fit ran; index 1 is
    // the slope and index 3 the curvature.
    std::vector<QelRaster> SurfaceMetrics;

    // Write path + write fname.
    std::string prefix() const { return Parameters.output_prefix(); }
    const std::string& extension() const { return Parameters.DEMReadExtension; }
    const std::string& read_path() const { return Parameters.ReadPath; }
    bool on(const std::string& key) const { return Parameters.get_bool(key); }
    std::string text(const std::string& key) const { return Parameters.get_string(key); }
    // The table named by `key`; fatal, naming the key, when it is unset
    // ("NULL" or empty), since the tool that reads it has nothing to work on.
    std::string table_name(const std::string& key) const
    {
      const std::string value = Parameters.get_string(key);
      if (value.empty() || qel_names_no_file(value))
        qel_fatal("\nFATAL ERROR: in the parameter file \"" + Parameters.ParameterFile + "\" the parameter \"" + key +
                  "\" names no table (it is " + (value.empty() ? "empty" : value) +
                  "); the tool switched on needs it: set it to the name of its CSV file");
      return value;
    }
    // A key naming a column of a point table, as the table reader holds its
    // headers: without blanks and control characters (the default
    // "flow distance(m)" names the column read as "flowdistance(m)").
    std::string column(const std::string& key) const
    {
      std::string name = Parameters.get_string(key);
      name.erase(std::remove_if(name.begin(), name.end(),
                                [](unsigned char c) { return std::isspace(c) != 0 || std::iscntrl(c) != 0; }),
                 name.end());
      return name;
    }
    void write(const QelRaster& raster, const std::string& suffix) const
    {
      raster.write_raster(prefix() + suffix, extension());
    }
    void write(const QelIndexRaster& raster, const std::string& suffix) const
    {
      raster.write_raster(prefix() + suffix, extension());
    }
};

const int kSlopeMetric = 1;
const int kCurvatureMetric = 3;
const float kNoData = -9999.0f;

// Flow routing of `surface` with the parser's boundary conditions (no key of
// this program sets them).
void route_flow(QelFlowInfo& flow, const QelRunParameters& parameters, QelRaster& surface)
{
  std::vector<std::string> boundary_conditions = parameters.BoundaryConditions;
  flow.create(boundary_conditions, surface);
}

// The one-shot tools on the loaded DEM that end the run, then trimming.
void prepare_dem(MetricsRun& run)
{
  QelRunParameters& p = run.Parameters;
  if (run.on("replace_pixels"))
  {
    run.DEM.replace_pixels(run.read_path() + run.text("pixels_to_replace_file"));
    run.write(run.DEM, "_pixels_replaced");
    std::cout << "I replaced some pixels in your DEM and am now exiting" << std::endl;
    std::exit(0);
  }
  const float elevation_change = p.get_float("elevation_change");
  if (elevation_change != 0.0f)
  {
    run.DEM.AdjustElevation(elevation_change);
    std::cout << "Adjusted the elevation of your raster by " << elevation_change << std::endl;
    run.write(run.DEM, "_elevadjusted");
    std::cout << "I adjusted the elevations of your raster and printed the new raster." << std::endl
              << "It has the extension _elevadjusted" << std::endl
              << "I am now exiting." << std::endl;
    std::exit(0);
  }
  run.Startup.stop_if_only_checking_parameters();
  if (run.on("print_trimmed_raster"))
  {
    std::cout << "Let me trim that raster for you." << std::endl;
    run.write(run.DEM.RasterTrimmerPadded(p.get_int("trimming_buffer_pixels")), "_TRIM");
  }
}

// The switches that turn on basin finding.
void apply_fix_ups(QelRunParameters& p)
{
  if (p.get_bool("print_chi_data_maps"))
  {
    std::cout << "You want the chi data maps, so I am setting the basin finding to true." << std::endl;
    p.Bools["find_basins"] = true;
  }
  if (p.get_string("basin_outlet_csv") != "NULL")
  {
    std::cout << "You gave me a basin outlet file, I am going to assume you want to select basins from outlets."
              << std::endl;
    p.Bools["get_basins_from_outlets"] = true;
  }
  if (p.get_bool("get_basins_from_outlets"))
    p.Bools["find_basins"] = true;
}

// ---------------------------------------------------------------------------
// Steady-state landscape
// ---------------------------------------------------------------------------

// A diamond-square surface snapped repeatedly to the steady state of a
// stream-power law under uniform uplift; the run then works on it.
// The steady landscape's grid, and the grid of the diamond-square surface it
// starts from (rows and columns each rounded up to a power of two), must be
// ones a raster can hold; refused before any grid is allocated. A grid that
// fits but is too big for the memory ends in the out-of-memory stop.
void check_steady_landscape_size(const QelProgramStartup& startup)
{
  const QelRunParameters& p = startup.parameters();
  const long long rows = p.get_int("steady_state_nrows"), cols = p.get_int("steady_state_ncols");
  const long long most_cells = 2147483647LL;
  const long long padded_rows = QelRaster::diamond_square_side(rows);
  const long long padded_cols = QelRaster::diamond_square_side(cols);
  if (padded_rows * padded_cols <= most_cells)
    return;
  // The larger of the two is the one named.
  const bool rows_named = rows > cols;
  const std::string named = rows_named ? "steady_state_nrows" : "steady_state_ncols";
  const std::string other = rows_named ? "steady_state_ncols" : "steady_state_nrows";
  const long long value = rows_named ? rows : cols, other_value = rows_named ? cols : rows;
  if (rows * cols > most_cells)
    startup.stop_on_parameter(named, std::to_string(value),
                              "at most " + std::to_string(most_cells / other_value) + " with " + other + " of " +
                                  std::to_string(other_value) + " (a raster holds at most 2147483647 cells)");
  // The largest power of two whose padded grid with the other side's fits.
  const long long other_padded = QelRaster::diamond_square_side(other_value);
  long long most = 1;
  while (2 * most * other_padded <= most_cells)
    most *= 2;
  startup.stop_on_parameter(
      named, std::to_string(value),
      "at most " + std::to_string(most) + " with " + other + " of " + std::to_string(other_value) +
          " (the diamond-square surface is built on rows and columns each rounded up to a power of two, here " +
          std::to_string(padded_rows) + " x " + std::to_string(padded_cols) +
          ", and a raster holds at most 2147483647 cells)");
}

void create_steady_landscape(QelRunParameters& p)
{
  const std::string frame = "<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]";
  std::cout << "\n\n\n\n"
            << frame << std::endl
            << "Hello, I am going to create a steady state landscape for you." << std::endl
            << "I will use this steady landscape for all further analyses you requested." << std::endl
            << frame << std::endl;
  const float min_slope = p.get_float("min_slope_for_fill");
  const bool carve = p.get_bool("carve_before_fill");
  const float U = p.get_float("steady_state_U");
  const float m = p.get_float("steady_state_m");
  const float n = p.get_float("steady_state_n");
  const float hillslope_area = p.get_float("steady_state_threshold_hillslope_area");

  QelRasterMaker maker;
  maker.resize_and_reset(p.get_int("steady_state_nrows"), p.get_int("steady_state_ncols"),
                         p.get_float("steady_state_resolution"), 1.0f);
  // Truncated toward zero: 2.9 and 2 give the same landscape.
  qel_require_integer_value(p, "random_seed");
  long seed = static_cast<long>(p.get_float("random_seed"));
  const float relief_scale = 10.0f, noise = 0.25f, unused = 10.0f;
  maker.create_diamond_square_surface(p.get_int("steady_state_ds_feature_order"), relief_scale, noise, unused,
                                      min_slope, &seed);
  const QelRaster initial = maker.return_as_raster();
  const std::string initial_name = p.ReadPath + p.ReadFname + "_ds_initial";
  initial.write_raster(initial_name, "bil");
  initial.hillshade(45.0f, 315.0f, 1.0f).write_raster(initial_name + "_hs", "bil");

  const float relief = p.get_float("steady_state_target_fluvial_relief");
  const float K = maker.tune_K_for_relief(U, relief, m, n, carve, min_slope, hillslope_area);
  std::cout << "The value of K for your desired relief of " << relief << " is: " << K << std::endl;
  const int cycles = p.get_int("steady_state_n_cycles");
  for (int cycle = 1; cycle <= cycles; ++cycle)
  {
    std::cout << "\rSnap number " << cycle << " of " << cycles << std::flush;
    maker.snap_to_steady(K, U, p.get_float("steady_state_threshold_hillslope_gradient"), m, n, carve, min_slope,
                         hillslope_area);
  }
  maker.return_as_raster().write_raster(p.WritePath + p.WriteFname + "_ds_snapped", "bil");
  std::cout << "Updating the DEM prefix so we use the Diamond square raster as the base DEM" << std::endl;
  p.ReadFname = p.WriteFname + "_ds_snapped";
  p.WriteFname = p.ReadFname;
  p.ReadPath = p.WritePath;
}

// ---------------------------------------------------------------------------
// Swath profiles
// ---------------------------------------------------------------------------

// A baseline: eastings, northings and distances along it, in order.
struct Baseline
{
    std::vector<float> X, Y, Distance;
};

// One method, chosen explicitly; a wrong choice stops the run (status 1:
// nothing was made).
void check_swath_method(QelRunParameters& p)
{
  const bool along_line = p.get_bool("calculate_swath_along_line");
  const bool along_channel = p.get_bool("calculate_swath_along_channel");
  if (along_line && along_channel)
    qel_fatal("You can only use one swath method.\n"
              "Choose *EITHER* calculate_swath_along_line *OR* calculate_swath_along_channel\n"
              "Exiting so you can fix.");
  if (along_line || along_channel)
    p.Bools["calculate_swath_profile"] = true;
  if (p.get_bool("calculate_swath_profile") && !along_line && !along_channel)
    qel_fatal("You can't set calculate_swath_profile to true without choosing a method.\n"
              "Please select EITHER calculate_swath_along_line OR calculate_swath_along_channel\n"
              "You cannot choose both.\n"
              "Exiting for you to fix.");
}

// "easting,northing,latitude,longitude" with enough digits for a position to
// the millimetre, so the table converts to GeoJSON.
void write_swath_baseline(const MetricsRun& run, const Baseline& baseline, const std::string& file_name)
{
  const QelGridUTMZone zone(run.DEM.get_GeoReferencingStrings(), run.DEM.get_NoDataValue());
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
    Point point{baseline.X[i], baseline.Y[i], 0, 0};
    zone.lat_long(baseline.X[i], baseline.Y[i], converter, point.latitude, point.longitude);
    schema.write_row(out.stream(), point);
  }
  out.commit();
}

Baseline line_baseline(const MetricsRun& run, const std::vector<float>& x, const std::vector<float>& y)
{
  double line_length = 0;
  for (std::size_t i = 0; i + 1 < x.size() && i + 1 < y.size(); ++i)
    line_length += std::hypot(static_cast<double>(x[i + 1]) - x[i], static_cast<double>(y[i + 1]) - y[i]);
  run.Startup.require_steps_within_grid("swath_point_spacing", 0.0, line_length, run.Header);
  const float spacing = run.Parameters.get_float("swath_point_spacing");
  std::cout << "I am going to get the swath profile along a line that is" << std::endl
            << "made up of segments derived from your swath points file" << std::endl
            << "Segmenting the swath baseline with a spacing of " << spacing << std::endl;
  Baseline baseline;
  evenly_spaced_points_along_polyline(x, y, spacing, baseline.X, baseline.Y, baseline.Distance);
  const std::vector<std::pair<float, float>> pairs = evenly_spaced_points_along_polyline(x, y, spacing);
  std::cout << "Got the segmented baseline." << std::endl
            << "Number of points is: " << pairs.size() << std::endl
            << "Converting pairs to UTM vectors." << std::endl;
  std::vector<float> pair_x, pair_y;
  convert_pairs_to_x_and_y_vecs(pairs, pair_x, pair_y);
  std::cout << "Done." << std::endl;

  const std::string table = run.prefix() + "_swath_baseline.csv";
  write_swath_baseline(run, baseline, table);
  if (run.on("convert_csv_to_geojson"))
    qel_write_geojson_copy(table, run.prefix() + "_swath_baseline.geojson");
  return baseline;
}

// The channel from the first point down to the channel node nearest the
// second point (or to base level when the path never meets that node).
Baseline channel_baseline_from_ends(const MetricsRun& run, const std::vector<float>& x, const std::vector<float>& y)
{
  const QelRunParameters& p = run.Parameters;
  std::cout << "Okay, the channel file has two nodes. " << std::endl
            << "This means I need to find the channel. " << std::endl
            << "To do this I need to get the flow info object, which will take a little while." << std::endl
            << "Also I am assuming your first point is the upstream point" << std::endl
            << "and the second point is the downstream point." << std::endl;
  QelRaster filled = run.Startup.fill_surface(run.DEM);
  QelFlowInfo flow;
  route_flow(flow, p, filled);
  std::cout << "Finished flow routing for the swath." << std::endl;
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources =
      flow.get_sources_index_threshold(contributing, p.get_int("threshold_contributing_pixels"));
  QelRaster flow_distance = flow.distance_from_outlet();
  const QelJunctionNetwork network(sources, flow);

  Baseline baseline;
  const std::vector<int> path = flow.get_flow_path(x[0], y[0]);
  if (path.empty())
  {
    std::cout << "Warning: the upstream point of the swath channel lies on no node of the flow routing; "
                 "there is no channel to follow."
              << std::endl;
    return baseline;
  }
  std::cout << "The search radius is: " << p.get_int("search_radius_nodes") << std::endl;
  const int end_node = network.get_nodeindex_of_nearest_channel_for_specified_coordinates(
      x[1], y[1], p.get_int("search_radius_nodes"), p.get_int("threshold_stream_order_for_snapping"), flow);
  std::vector<int> nodes;
  for (int node : path)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    float node_x = 0, node_y = 0;
    flow.get_x_and_y_locations(row, col, node_x, node_y);
    nodes.push_back(node);
    baseline.X.push_back(node_x);
    baseline.Y.push_back(node_y);
    baseline.Distance.push_back(flow_distance.get_data_element(row, col));
    if (node == end_node)
      break;
  }
  QelRaster drainage_area = flow.write_DrainageArea_to_QelRaster();
  flow.print_vector_of_nodeindices_to_csv_file_with_latlong(nodes, p.WritePath, p.WriteFname + "_swath_channel",
                                                            filled, flow_distance, drainage_area);
  if (run.on("convert_csv_to_geojson"))
  {
    std::cout << "Printing the geojson of the swath channel." << std::endl;
    qel_write_geojson_copy(run.prefix() + "_swath_channel_nodes.csv", run.prefix() + "_swath_channel.geojson");
  }
  return baseline;
}

Baseline channel_baseline(const MetricsRun& run, const QelSpatialCSVReader& points, const std::vector<float>& x,
                          const std::vector<float>& y)
{
  std::cout << "I am going to calculate a swath along a channel!" << std::endl
            << "I need to check your channel file to see if it is a full channel record" << std::endl
            << "Or just the start and end points (i.e., if it has two nodes)" << std::endl;
  if (x.size() == 2)
    return channel_baseline_from_ends(run, x, y);

  std::cout << "The channel file has more than two nodes. " << std::endl
            << "I am assuming this is a fully functional channel file. " << std::endl
            << "I need to look at this file for the correct header (flow_distance)" << std::endl
            << "If it doesn't have it, the file isn't correctly formatted." << std::endl;
  if (!points.is_column_in_csv("flowdistance(m)"))
  {
    // The latitude and longitude columns are held apart from the others.
    std::string columns = "its latitude and longitude";
    for (const auto& column : points.get_data_map())
      columns += ", " + column.first;
    std::cout << "You are attempting to load a swath baseline file but it does not contain" << std::endl
              << "A flowdistance(m) column (note that whitespace in column names are removed)" << std::endl
              << "The column names in this file are: " << columns << std::endl;
    qel_fatal("I am afaid I will need to exit.\nFATAL ERROR: the swath points file " +
              run.table_name("swath_points_csv") + " (swath_points_csv) holds " + std::to_string(x.size()) +
              " points but no flowdistance(m) column (its columns: " + columns +
              "); a swath along a channel of more than two points needs the flow distance of each, as the "
              "_swath_channel_nodes.csv of a run from two points has.");
  }
  std::cout << "Super, I've go the distances in the file." << std::endl;
  return Baseline{x, y, points.data_column_to_float("flowdistance(m)")};
}

void swath_profile(MetricsRun& run)
{
  const QelRunParameters& p = run.Parameters;
  std::cout << "This is exciting! I get to make a swath profile!!" << std::endl;
  QelSpatialCSVReader points(run.Header, run.table_name("swath_points_csv"));
  points.require_points("swath points (swath_points_csv)", false);
  std::vector<float> x, y;
  points.get_x_and_y_from_latlong(x, y);
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!run.DEM.check_if_point_is_in_raster(x[i], y[i]))
      qel_fatal("There is a point in the swath baseline that is not in the raster.\n"
                "You need to either correct your raster or correct this point.");
  if (x.size() < 2)
    qel_fatal("\nFATAL ERROR: the swath points file " + p.get_string("swath_points_csv") +
              " holds one point; a swath line needs at least two (swath_points_csv)");

  const Baseline baseline =
      run.on("calculate_swath_along_line") ? line_baseline(run, x, y) : channel_baseline(run, points, x, y);
  if (baseline.X.empty())
    return;
  run.Startup.require_steps_within_grid("swath_bin_spacing", 0.0, baseline.Distance.back(), run.Header);

  const float width = p.get_float("swath_width");
  const float bin_width = p.get_float("swath_bin_spacing");
  const bool print_rasters = run.on("print_swath_rasters");
  if (run.on("make_categorised_swath"))
  {
    QelIndexRaster categories(p.raster_path_of("swath_category_raster_prefix"), run.extension());
    run.DEM.make_swaths_from_categorised(baseline.X, baseline.Y, baseline.Distance, width, bin_width,
                                         run.prefix() + "_categorised", print_rasters, categories);
  }
  else
    run.DEM.make_swath(baseline.X, baseline.Y, baseline.Distance, width, bin_width, run.prefix(), print_rasters);
}

// ---------------------------------------------------------------------------
// Channel bearings
// ---------------------------------------------------------------------------

void print_test_bearing(MetricsRun& run)
{
  std::cout << "Bearing is: " << run.Parameters.get_float("test_bearing") << std::endl;
}

void channel_bearings(MetricsRun& run)
{
  const QelRunParameters& p = run.Parameters;
  std::cout << "I am going to test some code for valley and channel widths" << std::endl
            << "I am loading a channel file. " << std::endl;
  QelSpatialCSVReader points(run.Header, run.table_name("valley_points_csv"));
  points.require_points("valley points (valley_points_csv)", false);
  QelRaster filled = run.Startup.fill_surface(run.DEM);
  QelFlowInfo flow;
  route_flow(flow, p, filled);
  // Points off the routing are left out of the list.
  const std::vector<int> nodes = points.get_nodeindices_from_lat_long(flow);

  const bool print_bearings = run.on("print_channel_bearings");
  const std::string table = run.prefix() + "_bearings.csv";
  std::vector<int> bearing_nodes;
  std::vector<float> bearings;
  flow.calculate_bearings_from_nodelist(nodes, p.get_int("channel_bearing_node_spacing"), print_bearings, table,
                                        bearing_nodes, bearings);
  if (print_bearings && run.on("convert_csv_to_geojson"))
  {
    std::cout << "Printing the geojson of the channel_bearings" << std::endl;
    qel_write_geojson_copy(table, run.prefix() + "_bearings.geojson");
  }
}

// ---------------------------------------------------------------------------
// Nodata punching and the valley tools
// ---------------------------------------------------------------------------

void punch_nodata(MetricsRun& run)
{
  const QelRunParameters& p = run.Parameters;
  const std::string punch_name = p.raster_path_of("punch_raster_prefix");
  const bool below = run.on("belowthresholdisnodata");
  const float threshold = p.get_float("punch_threshold");
  std::cout << "I am going to punch out some nodata. " << std::endl
            << "The name of the raster I will use to punch out the nodata is " << punch_name << "."
            << run.extension() << std::endl
            << "I will change to nodata any pixels in your raster that have a value in the punching raster"
            << (below ? " below " : " above ") << " the threshold " << threshold << std::endl;
  const QelRaster punching(punch_name, run.extension());
  const QelRaster punched = run.DEM.mask_to_nodata_using_threshold_using_other_raster(threshold, below, punching);
  std::cout << "The punched raster is: " << run.prefix() + "_Punched" << std::endl;
  run.write(punched, "_Punched");
}

// An independent copy (assignment copies the grid; copy construction shares it).
QelRaster independent_copy(const QelRaster& raster)
{
  QelRaster copy;
  copy = raster;
  return copy;
}

QelRaster breached_and_filled(const QelRaster& surface, const QelRunParameters& p)
{
  float min_slope = p.get_float("min_slope_for_fill");
  return surface.Breaching_Lindsay2016().fill(min_slope);
}

// The lowest data value of `values` within the bank window of each cell.
QelRaster lowest_bank_elevation(const QelRaster& values, const QelRunParameters& p)
{
  const int circular_window = 1;
  return values.neighbourhood_statistics_local_min_max(p.get_float("minimum_bank_elevation_window_radius"),
                                                       circular_window, false);
}

void write_hillshade_of(const MetricsRun& run, const QelRaster& surface, const std::string& suffix)
{
  std::cout << "Let me print the hillshade for you. " << std::endl;
  run.write(surface.hillshade(45.0f, 315.0f, 1.0f), suffix);
}

void write_dem_hillshade(MetricsRun& run) { write_hillshade_of(run, run.DEM, "_hs"); }

// The trough surface: the lowest banks, cut down by the distance from them and
// cut and filled repeatedly so that it drains, then raised by the river depth.
QelRaster valley_trough(const MetricsRun& run, const QelRaster& distance, const QelRaster& bank)
{
  const QelRunParameters& p = run.Parameters;
  QelRaster depth = independent_copy(distance);
  depth.raster_multiplier(p.get_float("trough_scaling_factor"));
  QelRaster trough = independent_copy(bank);
  QelRaster accumulated = independent_copy(depth);
  const int loops = p.get_int("centreline_loops");
  for (int i = 0; i < loops; ++i)
  {
    std::cout << "Cutting and filling the river, loop number " << i << " of " << loops << std::endl;
    trough = breached_and_filled(trough.MapAlgebra_subtract(depth), p);
    if (i < loops - 2)
      accumulated = accumulated.MapAlgebra_add(depth);
  }
  trough = trough.MapAlgebra_add(accumulated);
  trough.AdjustElevation(p.get_float("river_depth"));
  return trough;
}

// The path from the highest cell of the trough down the routing of the
// trough-cut DEM.
void valley_centreline(const MetricsRun& run, const QelRaster& trough, const QelRaster& cut_dem)
{
  const QelRunParameters& p = run.Parameters;
  QelRaster surface = breached_and_filled(cut_dem, p);
  std::cout << "\t Flow routing for centreline. Note this is memory intensive. If your DEM is very large you may "
               "get a segmentation fault here..."
            << std::endl;
  QelFlowInfo flow;
  route_flow(flow, p, surface);
  std::cout << "Finished flow routing." << std::endl;
  int row = 0, col = 0;
  trough.max_elevation(row, col);
  const int start = flow.get_NodeIndex_from_row_col(row, col);
  if (start < 0 || start >= flow.get_NDataNodes())
  {
    std::cout << "Warning: the highest cell of the trough is not a node of the flow routing; no centreline."
              << std::endl;
    return;
  }
  std::vector<int> path = flow.get_flow_path(start);
  std::cout << "I need to calculate the flow distance now." << std::endl;
  QelRaster flow_distance = flow.distance_from_outlet();
  QelRaster drainage_area = flow.write_DrainageArea_to_QelRaster();
  QelRaster elevation = trough;
  flow.print_vector_of_nodeindices_to_csv_file_with_latlong(path, p.WritePath, p.WriteFname + "_valley_centreline",
                                                            elevation, flow_distance, drainage_area);
  if (run.on("convert_csv_to_geojson"))
    qel_write_geojson_copy(run.prefix() + "_valley_centreline_nodes.csv", run.prefix() + "_valley_centreline.geojson");
}

void valley_tools(MetricsRun& run)
{
  const QelRunParameters& p = run.Parameters;
  std::string punched_name;
  if (run.on("punch_nodata"))
  {
    std::cout << "You punched a raster already so I am using that instead of the" << std::endl
              << run.read_path() + run.text("Punched_raster_prefix") + ".bil" << std::endl;
    punched_name = run.prefix() + "_Punched";
    std::cout << "The punch raster I'm using is: " << punched_name << std::endl;
  }
  else
  {
    punched_name = p.raster_path_of("Punched_raster_prefix");
    std::cout << "I am going to use the raster" << punched_name << ".bil as the punched raster." << std::endl;
  }
  const QelRaster punched(punched_name, run.extension());
  std::cout << "Grabbing rasters giving the distance and elevation of the nearest" << std::endl
            << "pixels in the punched area to pixels with data." << std::endl;
  const std::vector<QelRaster> nearest = punched.get_nearest_distance_and_value_masks(run.DEM);
  run.write(nearest[0], "_DistToND");
  run.write(nearest[1], "_ValueToND");
  std::cout << "Now get the lowest value in a window." << std::endl
            << "Finding the lowest pixels along the river or valley edge." << std::endl;
  const QelRaster bank = lowest_bank_elevation(nearest[1], p);
  run.write(bank, "_MinBankElev");

  const QelRaster trough = valley_trough(run, nearest[0], bank);
  std::cout << "Combining rasters." << std::endl;
  QelRaster cut_dem = independent_copy(run.DEM);
  cut_dem.OverwriteRaster(trough);
  run.write(cut_dem, "_RiverTrough");
  if (run.on("write_hillshade"))
    write_hillshade_of(run, cut_dem, "_RiverTrough_hs");
  if (run.on("get_valley_centreline"))
    valley_centreline(run, trough, cut_dem);
}

// ---------------------------------------------------------------------------
// Nearest-to-nodata rasters, relief, burning and hillshade
// ---------------------------------------------------------------------------

void nearest_to_nodata_rasters(MetricsRun& run)
{
  std::cout << "I am going to find the nearest value to any nodata pixels, and the distance to those pixels. "
            << std::endl;
  const std::vector<QelRaster> nearest = run.DEM.get_nearest_distance_and_value_masks();
  run.write(nearest[0], "_DistToND");
  run.write(nearest[1], "_ValueToND");
  QelRaster bank = lowest_bank_elevation(nearest[1], run.Parameters);
  run.write(bank, "_MinBankElev");
  bank.AdjustElevation(run.Parameters.get_float("river_depth"));
  QelRaster imposed = independent_copy(run.DEM);
  imposed.OverwriteRaster(bank);
  run.write(imposed, "_ImposedRiver");
  if (run.on("write_hillshade"))
    write_hillshade_of(run, imposed, "_ImposedRiver_hs");
}

void relief_raster(MetricsRun& run)
{
  std::cout << "Calculating the relief raster bit." << std::endl;
  qel_require_length_within_grid(run.Parameters, "relief_window", run.Header.get_NRows(), run.Header.get_NCols(),
                                 run.Header.get_DataResolution());
  run.write(run.DEM.calculate_relief(run.Parameters.get_float("relief_window"),
                                     run.Parameters.get_int("relief_window_kernel_type")),
            "_BASICRELIEF");
}

void burn_raster_to_table(MetricsRun& run) { qel_burn_raster_to_point_table(run.Parameters, run.Header); }

// ---------------------------------------------------------------------------
// Surface metrics, window size, REI, roughness and the Wiener filter
// ---------------------------------------------------------------------------

// The nine metric switches in the order of the fit's selection vector, with
// the suffixes of the rasters they write and the line printed first.
struct MetricOutput
{
    const char* Switch;
    const char* Suffix;
    const char* Message;
};

const MetricOutput kMetricOutputs[9] = {
    {"print_smoothed_elevation", "_SMOOTH", "Let me print the smoothed elevation raster for you."},
    {"print_slope", "_SLOPE", "Let me print the slope raster for you."},
    {"print_aspect", "_ASPECT", "Let me print the aspect raster for you."},
    {"print_curvature", "_CURV", "Let me print the curvature raster for you."},
    {"print_planform_curvature", "_PLFMCURV", "Let me print the planform curvature raster for you."},
    {"print_profile_curvature", "_PROFCURV", "Let me print the profile curvature raster for you."},
    {"print_tangential_curvature", "_TANCURV", "Let me print the tangential curvature raster for you."},
    {"print_point_classification", "_CLASS", "Let me print the point classification curvature raster for you."},
    {"print_directional_gradients", "_DDX", "Let me print the directional gradient rasters for you."},
};

void surface_metrics(MetricsRun& run)
{
  std::vector<int> selection(9, 0);
  bool any_switch = false;
  for (int i = 0; i < 9; ++i)
    if (run.on(kMetricOutputs[i].Switch))
    {
      selection[i] = 1;
      any_switch = true;
    }
  const bool for_channels = run.on("print_channel_data_plus_surface_metrics");
  if (for_channels)
    selection[kSlopeMetric] = selection[kCurvatureMetric] = 1;
  if (!any_switch && !for_channels)
  {
    std::cout << "I won't be doing any polyfitting so you have saved yourself some time!" << std::endl;
    return;
  }
  std::cout << "I am running the polyfit function. This could take some time." << std::endl;
  run.SurfaceMetrics = run.DEM.calculate_polyfit_surface_metrics_directional_gradients(
      run.Parameters.get_float("surface_fitting_radius"), selection);
  for (int i = 0; i < 9; ++i)
  {
    if (!run.on(kMetricOutputs[i].Switch))
      continue;
    std::cout << kMetricOutputs[i].Message << std::endl;
    if (i == 8)
    {
      run.write(run.SurfaceMetrics[8], "_DDX");
      run.write(run.SurfaceMetrics[9], "_DDY");
    }
    else
      run.write(run.SurfaceMetrics[static_cast<std::size_t>(i)], kMetricOutputs[i].Suffix);
  }
}

// Curvature statistics at fifteen fitting radii, to choose the radius by.
void window_size_table(MetricsRun& run)
{
  std::cout << "I am going to run the calculations so you can determine the window size." << std::endl
            << "This is extremely computationally expensive. I suggest finding a good book." << std::endl;
  const int radii[15] = {1, 2, 3, 4, 5, 7, 8, 10, 15, 20, 25, 50, 70, 90, 100};
  std::vector<int> selection(8, 0);
  selection[kCurvatureMetric] = 1;
  struct Row
  {
      int radius;
      float mean, deviation, spread;
  };
  typedef const Row& R;
  const QelTableSchema<Row> schema{{"Length_scale", [](std::ostream& out, R r) { out << r.radius; }},
                                   {"Curv_mean", [](std::ostream& out, R r) { out << r.mean; }},
                                   {"Curv_stddev", [](std::ostream& out, R r) { out << r.deviation; }},
                                   {"Curv_iqr", [](std::ostream& out, R r) { out << r.spread; }}};
  QelOutputFile out(run.prefix() + "_WindowSize.csv");
  schema.write_header(out.stream());
  for (int i = 0; i < 15; ++i)
  {
    std::cout << "Processing surface " << i + 1 << " of " << "15" << std::endl;
    const QelRaster curvature =
        run.DEM.calculate_polyfit_surface_metrics(static_cast<float>(radii[i]), selection)[kCurvatureMetric];
    std::vector<float> values = curvature.get_RasterData_vector_No_NDVs();
    // A radius at which no cell has a fit gives nodata statistics.
    float mean = kNoData, deviation = kNoData, spread = kNoData;
    if (!values.empty())
    {
      float median = 0, upper = 0, lower = 0, maximum = 0;
      get_distribution_stats(values, mean, median, upper, lower, maximum);
      deviation = get_standard_deviation(values, mean);
      spread = upper - lower;
    }
    schema.write_row(out.stream(), Row{radii[i], mean, deviation, spread});
  }
  out.commit();
}

void rock_exposure_index(MetricsRun& run)
{
  std::cout << "I am caluclating the REI raster." << std::endl;
  run.write(run.DEM.calculate_REI(run.Parameters.get_float("REI_window_radius"),
                                  run.Parameters.get_float("REI_critical_slope")),
            "_REI");
}

void roughness_rasters(MetricsRun& run)
{
  std::cout << "I am printing the roughness rasters S1, S2, and S3. " << std::endl
            << "See Tesmarek et al ESURF 2015 " << kRoughnessPaper << std::endl;
  qel_require_length_within_grid(run.Parameters, "roughness_radius", run.Header.get_NRows(), run.Header.get_NCols(),
                                 run.Header.get_DataResolution());
  run.DEM.calculate_roughness_rasters(run.Parameters.get_float("surface_fitting_radius"),
                                      run.Parameters.get_float("roughness_radius"), run.prefix(), {1, 1, 1});
}

void wiener_filtered_dem(MetricsRun& run)
{
  std::cout << "I am running a filter to print to raster." << std::endl
            << "This uses spectral analysis and is memory intensive. If you are working on a system with limited "
               "memory, "
            << std::endl
            << "you may get a segmentation fault here!" << std::endl;
  QelRasterSpectral spectral(run.DEM);
  const QelRaster filtered = spectral.fftw2D_wiener();
  std::cout << "Finished getting the filtered raster. " << std::endl;
  run.write(filtered, "_Wfilt");
}

// ---------------------------------------------------------------------------
// Single-channel tools
// ---------------------------------------------------------------------------

// The fixed channel's points moved to cell centres, gaps filled between them,
// and centred again.
void centre_and_interpolate_channel(MetricsRun& run)
{
  const QelRunParameters& p = run.Parameters;
  std::cout << "I am going to centre your channel nodes on the corresponding raster pixel and interpolate across "
               "any gaps."
            << std::endl
            << "This will overprint your existing XY coordinates in the channel csv file. I am assuming your "
               "channel and DEM are in UTM."
            << std::endl
            << "WARNING: Make sure your channel data is sorted by flow distance, or your final channel will look "
               "like a pretzel."
            << std::endl;
  const std::string channel_name = run.table_name("fixed_channel_csv_name");
  const std::string x_column = run.column("X_column_name");
  const std::string y_column = run.column("Y_column_name");
  QelSpatialCSVReader channel(run.Header, channel_name);
  channel.centre_XY_by_row_col(run.DEM, x_column, y_column);
  const std::string centred = p.WritePath + "centred_" + channel_name;
  channel.print_data_to_csv(centred);
  std::cout << "I have saved your file as " << centred << std::endl;
  channel.interpolate_across_gap(run.DEM, x_column, y_column, run.column("single_channel_fd_string"));
  std::cout << "I have interpolated, let's centre the coordinates again." << std::endl;
  channel.centre_XY_by_row_col(run.DEM, x_column, y_column);
  const std::string interpolated = p.WritePath + "interpolated_" + channel_name;
  channel.print_data_to_csv(interpolated);
  std::cout << "I have saved your file as " << interpolated << ". Good night." << std::endl;
}

// The fixed channel's elevations, lowered by single_channel_drop, imposed on
// a copy of the DEM.
void impose_single_channel(MetricsRun& run)
{
  const QelRunParameters& p = run.Parameters;
  std::cout << "I am going to impose a channel on your DEM." << std::endl
            << "This will overwrite these pixels. It also fills nodata." << std::endl;
  const std::string channel_name = run.table_name("fixed_channel_csv_name");
  const std::string elevation_column = run.column("single_channel_elev_string");
  std::cout << "I am reading points from the file: " << channel_name << std::endl;
  QelSpatialCSVReader channel(run.Header, run.read_path() + channel_name);
  channel.print_data_map_keys_to_screen();
  const float drop = p.get_float("single_channel_drop");
  std::cout << "Subtracting " << drop << " m elevation from the single channel" << std::endl;
  channel.data_column_add_float(elevation_column, -drop);
  const float min_slope = p.get_float("min_slope_for_fill");
  if (run.on("force_single_channel_slope"))
    channel.enforce_slope(run.column("single_channel_fd_string"), elevation_column, min_slope);

  QelRaster copy = independent_copy(run.DEM);
  QelRasterMaker maker(copy);
  if (run.on("buffer_single_channel") && run.on("use_XY_for_buffer"))
  {
    std::cout << "I am going to impose and buffer the single channel using XY coordinates." << std::endl;
    maker.impose_channels_with_buffer_use_XY(channel, 2 * min_slope, elevation_column);
  }
  else if (run.on("buffer_single_channel"))
  {
    std::cout << "I am going to impose and buffer the single channel using lat-long coordinates." << std::endl;
    maker.impose_channels_with_buffer(channel, 2 * min_slope, elevation_column);
  }
  else
  {
    std::cout << "I am going to impose the single channel using lat-long coordinates, without buffering."
              << std::endl;
    maker.impose_channels(channel, elevation_column);
  }
  const QelRaster imposed = maker.return_as_raster();
  std::cout << "Let me print the fill raster for you." << std::endl;
  run.write(imposed, "_imposed_channels");
}

// A fixed-channel table from bare x and y data: centred, with the flow
// distances of the DEM with the channel imposed, and gap-filled. Ends the run.
void prepare_single_channel_from_xy(MetricsRun& run)
{
  const QelRunParameters& p = run.Parameters;
  std::cout << "I am preparing a fixed channel based only on xy data and elevation." << std::endl;
  const std::string channel_name = run.table_name("fixed_channel_csv_name");
  const std::string x_column = run.column("X_column_name");
  const std::string y_column = run.column("Y_column_name");
  const std::string elevation_column = run.column("single_channel_elev_string");
  const std::string distance_column = run.column("single_channel_fd_string");
  QelSpatialCSVReader channel(run.Header, channel_name);
  channel.add_placeholder_latitude_and_longitude();
  channel.centre_XY_by_row_col(run.DEM, x_column, y_column);
  const float drop = p.get_float("single_channel_drop");
  std::cout << "Subtracting " << drop << " m elevation from the single channel" << std::endl;
  channel.data_column_add_float(elevation_column, -drop);

  QelRaster copy = independent_copy(run.DEM);
  QelRasterMaker maker(copy);
  maker.impose_channels(channel, elevation_column);
  QelRaster imposed = breached_and_filled(maker.return_as_raster(), p);
  QelFlowInfo flow;
  route_flow(flow, p, imposed);
  QelRaster flow_distance = flow.distance_from_outlet();
  channel.burn_raster_data_to_csv(flow_distance, distance_column);
  channel.data_column_add_float(elevation_column, drop);

  channel.print_data_to_csv(p.WritePath + "centred_" + channel_name);
  channel.interpolate_across_gap(run.DEM, x_column, y_column, distance_column);
  std::cout << "I have interpolated, let's centre the coordinates again." << std::endl;
  channel.centre_XY_by_row_col(run.DEM, x_column, y_column);
  channel.print_data_to_csv(p.WritePath + "interpolated_" + channel_name);
  std::cout << "I am all finished prepping some x,y data to serve as a baselevel channel." << std::endl
            << "I now need to exit because I did some raster manipulation that would mess up any other analysis."
            << std::endl
            << "This is a tough computation and I think you should treat yourself to some chocolate." << std::endl;
  std::exit(0);
}

// ---------------------------------------------------------------------------
// The flow block
// ---------------------------------------------------------------------------

bool any_on(const MetricsRun& run, const std::vector<const char*>& keys)
{
  for (const char* key : keys)
    if (run.on(key))
      return true;
  return false;
}

// Every switch whose output needs flow routing. Beyond the routing outputs
// themselves this holds the tables and rasters of the network and basin
// stretches, so that each of them, set alone, builds what it needs.
const std::vector<const char*> kFlowGate = {
    "print_dinf_drainage_area_raster", "print_d8_drainage_area_raster", "print_QuinnMD_drainage_area_raster",
    "print_FreemanMD_drainage_area_raster", "print_MD_drainage_area_raster", "print_fill_raster",
    "print_stream_order_raster", "print_flow_direction_raster", "print_channels_to_csv",
    "print_junction_index_raster", "print_junctions_to_csv", "find_basins", "print_channel_tips_raster",
    "print_chi_data_maps", "print_junction_angles_to_csv", "print_segment_bearings_and_gradients_to_csv",
    "extract_single_channel", "remove_nodes_influenced_by_edge", "isolate_pixels_draining_to_fixed_channel",
    "calculate_basin_statistics", "divide_finder", "tag_nodes", "tag_nodes_from_categorised_channel",
    "extract_ridges", "calculate_hypsometric_integral", "clip_raster_to_basins", "print_sources_to_csv",
    "print_distance_from_outlet", "print_basin_perimeters", "print_basin_raster",
    "print_junction_angles_to_csv_in_basins", "print_segment_bearings_and_gradients_to_csv_in_basins"};

// The switches that select basins.
const std::vector<const char*> kBasinKeys = {
    "find_basins", "print_chi_data_maps", "calculate_basin_statistics", "clip_raster_to_basins",
    "print_basin_perimeters", "print_segment_bearings_and_gradients_to_csv_in_basins",
    "print_junction_angles_to_csv_in_basins", "print_basin_raster"};

// The switches whose outputs need the channel network.
const std::vector<const char*> kNetworkKeys = {
    "print_channels_to_csv", "print_junctions_to_csv", "print_sources_to_csv", "print_channel_tips_raster",
    "print_junction_angles_to_csv", "print_segment_bearings_and_gradients_to_csv", "extract_ridges",
    "calculate_hypsometric_integral", "print_stream_order_raster", "print_junction_index_raster"};

// What the stretches after the routing share.
struct FlowStretch
{
    MetricsRun& Run;
    QelConditionedTerrain& Terrain;
    // Made when a stretch needs it; empty otherwise.
    QelRaster FlowDistance;

    QelFlowInfo& flow() { return Terrain.FlowInfo; }
    QelRaster& filled() { return Terrain.FilledSurface; }
};

// The filled DEM, its edges replaced with nodata when both edge keys ask.
QelRaster conditioned_surface(MetricsRun& run)
{
  QelRaster filled = run.Startup.fill_surface(run.DEM);
  if (run.on("print_fill_raster"))
  {
    std::cout << "Let me print the fill raster for you." << std::endl;
    run.write(filled, "_Fill");
  }
  if (!run.on("remove_nodes_influenced_by_edge") || !run.on("remove_outer_nodes_for_edge_influence"))
    return filled;
  // The edges are replaced in place: on a grid of its own, never on the
  // DEM's, which a filled surface taken as it is shares.
  QelRaster edged =
      run.on("use_spiral_trimmer_for_edge_influence") ? filled.RasterTrimmerSpiral() : independent_copy(filled);
  std::cout << "Warning, I have replaced the edges of your DEM with nodata" << std::endl
            << "This usually means I am trying to remove nodes influence by the edge" << std::endl;
  edged.replace_edges_with_nodata();
  return edged;
}

void routing_outputs(FlowStretch& s)
{
  MetricsRun& run = s.Run;
  if (run.on("print_flow_direction_raster"))
  {
    std::cout << "Let me print the flow direction raster. It will use the ArcMap conventions for flow directions."
              << std::endl;
    run.write(s.flow().write_FlowDirection_to_QelIndexRaster_Arcformat(), "_FlowDirection");
  }
  if (run.on("remove_nodes_influenced_by_edge"))
  {
    std::cout << "I am going to print a raster that has nodata for all nodes influenced by the edge or nodata"
              << std::endl;
    run.write(s.flow().remove_nodes_influneced_by_edge(s.filled()), "_NoEdge");
  }
  if (run.on("isolate_pixels_draining_to_fixed_channel"))
  {
    const std::string channel_name = run.table_name("fixed_channel_csv_name");
    std::cout << "I am reading points from the file: " << channel_name << std::endl;
    QelSpatialCSVReader channel(run.Header, run.read_path() + channel_name);
    std::vector<int> nodes;
    if (run.on("use_xy_for_node_index"))
    {
      std::cout << "I am going to get node indices from X-Y coordinates." << std::endl;
      std::vector<float> x, y;
      channel.get_nodeindices_from_x_and_y_coords(s.flow(), x, y, nodes);
    }
    else
    {
      std::cout << "I am going to get node indices from lat-long coordinates." << std::endl;
      nodes = channel.get_nodeindices_from_lat_long(s.flow());
    }
    run.write(s.flow().find_nodes_not_influenced_by_edge_draining_to_nodelist(nodes, s.filled()),
              "_IsolateFixedChannel");
  }
}

// ---- Tagging ----

void tag_from_categorised_channel(FlowStretch& s)
{
  MetricsRun& run = s.Run;
  std::cout << "Hello, I am going to take a channel file, categorise some quantity, and then tag nodes on that "
               "basis"
            << std::endl
            << "This is probably most useful for divide finding." << std::endl;
  const std::string channel_name = run.table_name("fixed_channel_csv_name");
  std::cout << "I am reading points from the file: " << channel_name << std::endl;
  QelSpatialCSVReader channel(run.Header, run.read_path() + channel_name);
  std::cout << "The category boundaries string is: " << run.text("category_boundaries") << std::endl;
  const std::vector<double> bounds = run.Parameters.double_list("category_boundaries");
  for (double bound : bounds)
    std::cout << "bound val: " << bound << std::endl;
  const std::string column = run.column("column_to_categorise");
  const std::string category_column = column + "_categories";
  channel.data_column_add_categorised(column, category_column, bounds);
  channel.add_nodeindex_vector_to_data_map_using_lat_long(s.flow());
  const std::vector<int> nodes = channel.data_column_to_int("nodeindex");
  const std::vector<int> categories = channel.data_column_to_int(category_column);
  if (categories.size() != nodes.size())
    qel_fatal("FATAL ERROR: the channel file " + run.read_path() + channel_name + " has no usable column \"" +
              column + "\" to categorise.");
  const int n_nodes = s.flow().get_NDataNodes();
  if (std::none_of(nodes.begin(), nodes.end(), [n_nodes](int node) { return node >= 0 && node < n_nodes; }))
    qel_fatal("FATAL ERROR: none of the " + std::to_string(nodes.size()) + " points of the channel file " +
              run.read_path() + channel_name + " lies on the flow routing.");
  run.write(s.flow().tag_donor_pixels_exclude_nodelist(nodes, categories), "_channel_tagged_pixels");
  channel.print_data_to_csv(run.Parameters.WritePath + "categorised_" + channel_name);
  std::cout << "At present the tag_nodes_from_categorised_channel is still inder testing so I am exiting now"
            << std::endl;
  std::exit(0);
}

void tag_nodes(FlowStretch& s)
{
  MetricsRun& run = s.Run;
  const QelRunParameters& p = run.Parameters;
  std::cout << "I am going to do some pixel tagging!" << std::endl
            << "My upslope tagging distance is " << p.get_float("upslope_tagging_distance") << " metres."
            << std::endl;
  const QelIndexRaster tags(p.raster_path_of("tagged_raster_input_name"), run.extension());
  run.write(s.flow().tag_upstream_nodes(tags, p.get_float("upslope_tagging_distance")), "_upslope_tagged_pixels");
  if (run.on("tag_downslope_nodes"))
  {
    std::cout << "I am tagging downslope pixels." << std::endl;
    run.write(s.flow().tag_downstream_nodes(tags, p.get_float("downslope_tagging_distance")),
              "_downslope_tagged_pixels");
  }
}

// Tags the nodes draining to two strips along opposite edges: the boundary
// between the tags is the divide between the edges.
void divide_finder(FlowStretch& s)
{
  MetricsRun& run = s.Run;
  // The maker edits data cells only, so the strips are laid on the data cells
  // of the filled DEM, marked first with a value no strip takes, and the
  // marked cells are turned into nodata after.
  QelRaster copy = independent_copy(s.filled());
  QelRasterMaker maker(copy);
  const float outside_strips = 2.0f;
  maker.set_to_constant_value(outside_strips);
  const int nrows = s.filled().get_NRows(), ncols = s.filled().get_NCols();
  const int width = run.Parameters.get_int("n_row_or_col_for_strips");
  const bool rows = run.on("horizontal_strips");
  const int last = rows ? nrows - 1 : ncols - 1;
  maker.add_strip(0, width, rows, 0.0f);
  std::cout << (rows ? "Got N strip" : "Got E strip") << std::endl;
  maker.add_strip(last - width, last, rows, 1.0f);
  std::cout << (rows ? "Got S strip" : "Got W strip") << std::endl;
  const bool at_or_above = false;
  const QelIndexRaster tags(maker.return_as_raster().mask_to_nodata_using_threshold(outside_strips, at_or_above));
  std::cout << "Printing raster" << std::endl;
  run.write(tags, "_tagged");
  run.write(s.flow().tag_nodes_upstream_of_baselevel(tags), "_tagged_basins");
}

// ---- Drainage areas, flow distance and the single channel ----

QelRaster dinf_area(QelRaster& filled)
{
  QelRaster cells = filled.D_inf();
  return cells.D_inf_ConvertFlowToArea();
}

void single_channel(FlowStretch& s)
{
  MetricsRun& run = s.Run;
  QelRaster drainage_area = run.on("use_dinf_for_single_channel") ? dinf_area(s.filled())
                                                                    : s.flow().write_DrainageArea_to_QelRaster();
  const std::string source_name = run.text("channel_source_fname");
  std::cout << "I am reading points from the file: " << source_name << std::endl;
  QelSpatialCSVReader sources(run.Header, run.read_path() + source_name);
  std::vector<float> x, y;
  sources.get_x_and_y_from_latlong(x, y);
  if (x.empty())
  {
    std::cout << "You are trying to make a channel but I cannot find the source." << std::endl;
    return;
  }
  std::cout << "Looking for the single source. " << std::endl
            << "Easting is is: " << x[0] << " and northing is: " << y[0] << std::endl;
  std::vector<int> nodes = s.flow().get_flow_path(x[0], y[0]);
  if (nodes.empty())
  {
    std::cout << "Warning: the source point lies outside the DEM or on nodata; no single channel is written."
              << std::endl;
    return;
  }
  std::cout << "Your node list has " << nodes.size() << "nodes" << std::endl;
  // A table of this run goes to the write path under the run's prefix.
  s.flow().print_vector_of_nodeindices_to_csv_file_with_latlong(
      nodes, run.Parameters.WritePath, run.Parameters.WriteFname + "_single_channel", s.filled(), s.FlowDistance,
      drainage_area);
}

void drainage_area_rasters(FlowStretch& s)
{
  MetricsRun& run = s.Run;
  if (run.on("print_dinf_drainage_area_raster"))
  {
    std::cout << "I am writing dinf drainage area to raster." << std::endl;
    run.write(dinf_area(s.filled()), "_dinf_area");
  }
  if (run.on("print_d8_drainage_area_raster"))
  {
    std::cout << "I am writing d8 drainage area to raster." << std::endl;
    run.write(s.flow().write_DrainageArea_to_QelRaster(), "_d8_area");
  }
  if (run.on("print_QuinnMD_drainage_area_raster"))
  {
    std::cout << "I am writing Quinn drainage area to raster." << std::endl;
    run.write(s.filled().QuinnMDFlow(), "_QMD_area");
  }
  if (run.on("print_FreemanMD_drainage_area_raster"))
  {
    std::cout << "I am writing Freeman drainage area to raster." << std::endl;
    run.write(s.filled().FreemanMDFlow(), "_FMD_area");
  }
  if (run.on("print_MD_drainage_area_raster"))
  {
    std::cout << "I am writing mulitdirection drainage area to raster." << std::endl;
    run.write(s.filled().M2DFlow(), "_MD_area");
  }
  if (any_on(run, {"print_distance_from_outlet", "find_basins", "print_chi_data_maps", "extract_single_channel"}))
  {
    std::cout << "I need to calculate the flow distance now." << std::endl;
    s.FlowDistance = s.flow().distance_from_outlet();
    if (run.on("print_distance_from_outlet"))
    {
      std::cout << "I am writing a distance from outlet raster." << std::endl;
      run.write(s.FlowDistance, "_FDIST");
    }
  }
  if (run.on("extract_single_channel"))
    single_channel(s);
}

// ---- The channel network ----

// What the network and basin stretches share.
struct NetworkStretch
{
    FlowStretch& Flow;
    QelIndexRaster Contributing;
    std::vector<int> Sources;
    QelJunctionNetwork Network;
};

std::vector<int> channel_sources(FlowStretch& s, QelIndexRaster& contributing)
{
  MetricsRun& run = s.Run;
  const std::string heads_file = run.Parameters.CHeadsFile;
  std::cout << "\t Loading Sources, if you have them..." << std::endl
            << "\t Source file is... " << heads_file << std::endl;
  if (!qel_names_no_file(heads_file))
  {
    const std::string heads_table = run.read_path() + qel_with_csv_extension(heads_file);
    std::cout << "Loading channel heads from the file: " << heads_table << std::endl
              << "The channel heads file *MUST* have a csv extension or this will crash!!" << std::endl;
    QelRasterInfo filled_header(s.filled());
    const std::vector<int> sources = qel_read_channel_heads(filled_header, heads_table, s.flow());
    std::cout << "\t Got sources!" << std::endl;
    return sources;
  }
  const int threshold = run.Parameters.get_int("threshold_contributing_pixels");
  std::cout << "\n\n\n" << qel_rule(34) << std::endl
            << "The channel head file is null. " << std::endl
            << "Getting sources from a threshold of " << threshold << " pixels." << std::endl;
  const std::vector<int> sources = s.flow().get_sources_index_threshold(contributing, threshold);
  std::cout << "The number of sources is: " << sources.size() << std::endl;
  return sources;
}

// Writes a table, and with convert_csv_to_geojson its GeoJSON copy.
void with_geojson(const MetricsRun& run, const std::string& csv_name, const std::string& geojson_name)
{
  if (run.on("convert_csv_to_geojson"))
  {
    std::cout << "Let me convert that data to json." << std::endl;
    qel_write_geojson_copy(csv_name, geojson_name);
  }
}

void channel_network_table(NetworkStretch& n)
{
  MetricsRun& run = n.Flow.Run;
  QelFlowInfo& flow = n.Flow.flow();
  const QelRaster& filled = n.Flow.filled();
  std::cout << "I am going to print the channel network." << std::endl;
  const bool extended = run.on("use_extended_channel_data");
  const bool with_metrics = run.on("print_channel_data_plus_surface_metrics");
  std::vector<std::string> tables;
  if (extended)
  {
    std::cout << "I am going to use the extended channel network data outputs." << std::endl;
    n.Network.PrintChannelNetworkToCSV_WithElevation_WithDonorJunction(flow, run.prefix() + "_CN", filled);
    tables.push_back("_CN");
  }
  if (with_metrics)
  {
    std::cout << "I am going to print the channel network with some surrounding surface metrics (slope, local "
                 "relief, and curvature."
              << std::endl;
    const int circular_window = 1;
    const QelRaster relief = filled.calculate_relief(run.Parameters.get_float("surface_fitting_radius"),
                                                     circular_window);
    // The fitted rasters are on the DEM's grid; the routing may be trimmed.
    const QelRaster slope = qel_on_flow_grid(run.SurfaceMetrics[kSlopeMetric], filled);
    const QelRaster curvature = qel_on_flow_grid(run.SurfaceMetrics[kCurvatureMetric], filled);
    n.Network.PrintChannelNetworkToCSV_WithSurfaceMetrics(flow, run.prefix() + "_CN_surface_metrics", filled,
                                                          slope, relief, curvature);
    tables.push_back("_CN_surface_metrics");
  }
  if (!extended && !with_metrics)
  {
    n.Network.PrintChannelNetworkToCSV(flow, run.prefix() + "_CN");
    tables.push_back("_CN");
  }
  std::cout << "I've printed the channel network. " << std::endl;
  // Each table written is converted under its own name.
  for (const std::string& table : tables)
    with_geojson(run, run.prefix() + table + ".csv", run.prefix() + table + ".geojson");
}

// Junction angles (or segment bearings) of the listed junctions; an empty
// list means every junction.
void junction_angles(NetworkStretch& n, const std::vector<int>& junctions, const std::string& name)
{
  const QelRaster flow_distance = n.Flow.flow().distance_from_outlet();
  n.Network.print_complete_junction_angles_to_csv(junctions, n.Flow.flow(), n.Flow.filled(), flow_distance,
                                                  n.Flow.Run.Parameters.get_float("SA_vertical_interval"),
                                                  n.Flow.Run.prefix() + name + ".csv");
  with_geojson(n.Flow.Run, n.Flow.Run.prefix() + name + ".csv", n.Flow.Run.prefix() + name + ".geojson");
}

void segment_bearings(NetworkStretch& n, const std::vector<int>& junctions, const std::string& name)
{
  const MetricsRun& run = n.Flow.Run;
  const QelRaster flow_distance = n.Flow.flow().distance_from_outlet();
  const float interval = run.Parameters.get_float("SA_vertical_interval");
  n.Network.print_complete_segment_bearings_and_gradients_to_csv(junctions, n.Flow.flow(), n.Flow.filled(),
                                                                 flow_distance, interval, run.prefix() + name + ".csv");
  if (run.on("convert_csv_to_geojson"))
  {
    qel_write_geojson_copy(run.prefix() + name + ".csv", run.prefix() + name + ".geojson");
    n.Network.print_complete_segment_bearings_and_gradients_to_geojson(
        junctions, n.Flow.flow(), n.Flow.filled(), flow_distance, interval, run.prefix() + name + "_vector.geojson");
  }
}

void network_outputs(NetworkStretch& n)
{
  MetricsRun& run = n.Flow.Run;
  QelFlowInfo& flow = n.Flow.flow();
  if (run.on("extract_ridges"))
  {
    n.Network.ExtractAllRidges(flow, run.prefix() + "_Ridges.csv");
    with_geojson(run, run.prefix() + "_Ridges.csv", run.prefix() + "_Ridges.geojson");
  }
  if (run.on("print_channel_tips_raster"))
    run.write(flow.get_channel_tip_raster(n.Sources, run.Parameters.get_int("channel_tips_pixel_distance")),
              "_chan_tips");
  qel_write_network_rasters(n.Network, run.prefix(), run.Parameters);
  if (run.on("print_channels_to_csv"))
    channel_network_table(n);
  if (run.on("print_junctions_to_csv"))
  {
    std::cout << "I am writing the junctions to csv." << std::endl;
    n.Network.print_junctions_to_csv(flow, run.prefix() + "_JN.csv");
    with_geojson(run, run.prefix() + "_JN.csv", run.prefix() + "_JN.geojson");
  }
  if (run.on("print_junction_angles_to_csv"))
  {
    std::cout << "I am testing the junction angle code with elevations." << std::endl;
    junction_angles(n, {}, "_FULL_JAngles");
  }
  if (run.on("print_segment_bearings_and_gradients_to_csv"))
  {
    std::cout << "\n\n" << qel_rule(39) << std::endl
              << "I am running the segment bearing routine. Use this to make a fun stereonet of channels and see "
                 "if it matches your rocks!"
              << std::endl;
    segment_bearings(n, {}, "_segment_bearings");
    std::cout << "Done with segment bearing routine." << "\n\n" << std::endl;
  }
  if (run.on("print_sources_to_csv"))
  {
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(n.Sources, run.prefix() + "_ATsources.csv");
    flow.print_vector_of_nodeindices_to_csv_file(n.Sources, run.prefix() + "_ATsources_rowcol.csv");
    if (run.on("convert_csv_to_geojson"))
      qel_write_geojson_copy(run.prefix() + "_ATsources.csv", run.prefix() + "_ATsources.geojson");
  }
}

// ---- Basins ----

const char* const kEdgeWarning[] = {"but you have chosen not to remove basins with pixels at the edge.",
                                    "This could mean your drainage area or chi coordinate will be inaccurate.",
                                    "You should only do this if you are very confident you either",
                                    " don't need drainge area or chi, or if you know the ",
                                    "effect will be very small."};

void print_edge_warning_lines()
{
  for (const char* line : kEdgeWarning)
    std::cout << line << std::endl;
}

// The junction-list file of the run: the key's, or the parser's older file key.
std::string junction_list_file(NetworkStretch& n)
{
  MetricsRun& run = n.Flow.Run;
  QelParameterParser& parser = run.Startup.parser();
  const std::string name = qel_choose_baselevel_junctions_file(
      run.text("BaselevelJunctions_file"), parser.get_BaselevelJunctions_file(),
      "No baselevel junctions file found. I am going to use algorithms to extract basins.");
  std::cout << "\n\n"
            << "I need to check your baselevel junctions file, to see if it is in the correct path. " << std::endl;
  // The run's read path, which the steady-state landscape may have changed.
  if (qel_names_no_file(name))
    return "NULL";
  return name.find('/') == std::string::npos ? run.read_path() + name : name;
}

std::vector<int> select_by_window(NetworkStretch& n, bool prune_edges)
{
  const QelRunParameters& p = n.Flow.Run.Parameters;
  const int lower = p.get_int("minimum_basin_size_pixels");
  const int upper = p.get_int("maximum_basin_size_pixels");
  const std::string limits =
      "The pixel limits are: lower: " + std::to_string(lower) + " and upper: " + std::to_string(upper);
  if (prune_edges)
  {
    std::cout << "I am going to select basins for you using an algorithm. " << std::endl
              << "I am going to look for basins in a pixel window that are not influended by nodata." << std::endl
              << "I am also going to remove any nested basins." << std::endl
              << limits << std::endl;
    return n.Network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
        n.Flow.flow(), n.Flow.filled(), n.Contributing, lower, upper);
  }
  std::cout << "\n\n" << qel_rule(38) << std::endl
            << "I am going to select basins for you using an algorithm. " << std::endl
            << "I am going to look for basins in a pixel window." << std::endl
            << "I am also going to remove any nested basins." << std::endl
            << "!!!!WARNING!!!! you are selecting basins" << std::endl;
  print_edge_warning_lines();
  std::cout << limits << std::endl << qel_rule(38) << "\n\n" << std::endl;
  return n.Network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_Keep_Edge(
      n.Flow.flow(), n.Flow.filled(), n.Contributing, lower, upper);
}

std::vector<int> select_basins(NetworkStretch& n)
{
  MetricsRun& run = n.Flow.Run;
  const std::string list_file = junction_list_file(n);
  const bool prune_edges = run.on("prune_edge_draining_basins");
  std::vector<int> junctions;
  std::vector<std::string> deciding_keys;
  if (!list_file.empty() && !qel_names_no_file(list_file))
  {
    deciding_keys = {"BaselevelJunctions_file", "prune_edge_draining_basins"};
    junctions = qel_read_baselevel_junctions(list_file, n.Network.get_NJunctions());
    if (prune_edges)
    {
      std::cout << "I am pruning junctions that are influenced by the edge of the DEM!" << std::endl
                << "This is necessary because basins draining to the edge will have incorrect chi values."
                << std::endl;
      junctions = n.Network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, n.Flow.flow(), n.Flow.filled());
    }
    else
    {
      std::cout << "\n\n" << qel_rule(38) << std::endl << "WARNING you are selecting basins" << std::endl;
      print_edge_warning_lines();
      std::cout << qel_rule(38) << "\n\n" << std::endl;
    }
    std::cout << "The remaining baselevel junctions are: " << std::endl;
    for (int junction : junctions)
      std::cout << junction << std::endl;
  }
  else if (run.on("get_basins_from_outlets"))
  {
    const std::string outlets = run.read_path() + run.text("basin_outlet_csv");
    deciding_keys = {"basin_outlet_csv", "search_radius_nodes", "threshold_contributing_pixels"};
    std::cout << "I am going to get basins lat-long coordinates" << std::endl
              << "The file is: " << outlets << std::endl;
    // Outlets snap down their flow paths to the first channel of order 3 or more.
    const int outlet_order = 3;
    junctions = n.Network.snap_point_locations_to_upstream_junctions_from_latlong_csv(
        outlets, run.Parameters.get_int("search_radius_nodes"), outlet_order, n.Flow.flow(), run.Header);
  }
  else
  {
    deciding_keys = {"minimum_basin_size_pixels", "maximum_basin_size_pixels", "threshold_contributing_pixels",
                     "prune_edge_draining_basins"};
    junctions = select_by_window(n, prune_edges);
  }

  if (run.on("only_take_largest_basin") && !junctions.empty())
  {
    std::cout << "\n\n" << qel_rule(26) << std::endl
              << "I am only going to take the largest basin." << std::endl
              << "WARNING: the basins have already been selected within the pixel window" << std::endl
              << "If you want to get largest basin in the DEM you need to " << std::endl
              << "Set minimum_basin_size_pixels to a very large number." << std::endl
              << qel_rule(28) << "\n" << std::endl;
    junctions = n.Network.Prune_Junctions_Largest(junctions, n.Flow.flow(), n.Contributing);
  }
  std::cout << "The number of basins I will analyse is: " << junctions.size() << std::endl;
  if (junctions.empty())
    qel_fatal("I am stopping here since I don't have any basins to analyse.\n" +
              qel_deciding_keys_line(run.Parameters, deciding_keys));
  std::cout << "The baselevel junction numbers are: " << std::endl;
  for (int junction : junctions)
    std::cout << junction << ", ";
  std::cout << std::endl;
  return junctions;
}

// Every junction upslope of each basin's junction, basin by basin.
std::vector<int> junctions_in_basins(const NetworkStretch& n, const std::vector<int>& basins,
                                     const std::string& empty_message)
{
  std::vector<int> junctions;
  for (int basin : basins)
  {
    const std::vector<int> upslope = n.Network.get_upslope_junctions(basin);
    junctions.insert(junctions.end(), upslope.begin(), upslope.end());
  }
  if (junctions.empty())
    qel_fatal(empty_message);
  return junctions;
}

void clip_to_basins(NetworkStretch& n, const std::vector<int>& basins)
{
  std::cout << "I will now clip the raster to your basins" << std::endl;
  const std::vector<int> outlets = n.Network.get_node_list_from_junction_list(basins);
  const QelRaster mask = n.Flow.flow().get_upslope_node_mask(outlets);
  const QelRaster clipped =
      n.Flow.filled().mask_to_nodata_using_threshold_using_other_raster_expunge_nodata_in_mask(0.5f, true, mask);
  std::cout << "I've got only the masked raster, now I am going to reduce the size of the DEM " << std::endl
            << "So it only includes the basin you selected." << std::endl;
  n.Flow.Run.write(clipped.RasterTrimmer(), "_BASINCLIP");
}

// max, 84th percentile, median, 16th percentile and min of a raster over a basin.
void write_basin_statistics(std::ostream& out, const QelBasin& basin, const QelFlowInfo& flow,
                            const QelRaster& raster)
{
  out << ',' << basin.CalculateBasinMax(flow, raster) << ',' << basin.CalculateBasinPercentile(flow, raster, 84)
      << ',' << basin.CalculateBasinMedian(flow, raster) << ',' << basin.CalculateBasinPercentile(flow, raster, 16)
      << ',' << basin.CalculateBasinMin(flow, raster);
}

void basin_statistics(NetworkStretch& n, const std::vector<int>& basins)
{
  const MetricsRun& run = n.Flow.Run;
  const QelFlowInfo& flow = n.Flow.flow();
  std::cout << "Hello there, I am getting some basin statistics." << std::endl;
  const bool slope = run.on("print_slope");
  const bool curvature = run.on("print_curvature");
  // Sampled by the routing's rows and columns, so on the routing's grid.
  QelRaster slope_raster, curvature_raster;
  if (slope)
    slope_raster = qel_on_flow_grid(run.SurfaceMetrics[kSlopeMetric], n.Flow.filled());
  if (curvature)
    curvature_raster = qel_on_flow_grid(run.SurfaceMetrics[kCurvatureMetric], n.Flow.filled());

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
    std::cout << "Processing basin " << i << " of " << basins.size() << std::endl;
    const QelBasin basin(basins[i], flow, n.Network);
    out.stream() << i << ',' << basins[i];
    if (slope)
    {
      write_basin_statistics(out.stream(), basin, flow, slope_raster);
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
    std::cout << "Warning: " << std::max(without_slope, without_curvature) << " of " << basins.size()
              << " basins have no slope or curvature value (the fitting window of surface_fitting_radius "
              << run.Parameters.get_float("surface_fitting_radius")
              << " m leaves their cells nodata), so their statistics in _basin_details.csv are nodata." << std::endl;
}

void basin_perimeters(NetworkStretch& n, const std::vector<int>& basins)
{
  const MetricsRun& run = n.Flow.Run;
  QelFlowInfo& flow = n.Flow.flow();
  std::cout << "I am now going to print some basin perimeter information." << std::endl
            << "The will be a different file for each basin, use the basin info csv to tell you which basin is which."
            << std::endl
            << "The basin perimeter files will have the basin number in the filename" << std::endl;
  for (std::size_t i = 0; i < basins.size(); ++i)
  {
    std::cout << "Processing basin " << i << " of " << basins.size() << std::endl;
    QelBasin basin(basins[i], flow, n.Network);
    const std::string name = run.prefix() + "_basin_" + std::to_string(i);
    basin.set_Perimeter(flow);
    basin.print_perimeter_to_csv(flow, name + "_perimeter.csv");
    basin.clean_perimeter(flow);
    basin.print_perimeter_to_csv(flow, name + "_CLEANperimeter.csv");
    std::vector<int> ordered = basin.order_perimeter_nodes_KVT(flow);
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(ordered, name + "_CLEAN_ORDEREDperimeter.csv",
                                                              n.Flow.filled(), "elevation(m)");
  }
}

// The frame printed before the channels of the chi data map.
void print_channel_choice(bool extend)
{
  std::cout << "\n\n" << qel_rule(53) << std::endl << "I am now getting the channels by basin." << std::endl;
  if (extend)
    std::cout << "  These channels extend below the junction to the channel that stops" << std::endl
              << "  just before the receiver junction. This option is used to remain" << std::endl
              << "  consitent with basin ordering, since a 2nd order basin will begin" << std::endl
              << "  at the channel one node upslope of the most upstream 3rd order junction." << std::endl
              << "  If you simply want the channel starting from the selcted junction, " << std::endl
              << "  set the option:" << std::endl
              << "    extend_channel_to_node_before_receiver_junction" << std::endl
              << "  to false." << std::endl;
  else
    std::cout << "  These channels will start from the baselevel junctions selected. " << std::endl
              << "  If you want them to extend to below the junction to the channel that stops" << std::endl
              << "  just before the receiver junction, then set the option:" << std::endl
              << "    extend_channel_to_node_before_receiver_junction" << std::endl
              << "  to true." << std::endl;
  std::cout << "Note if you have nested basins the basin numbers only take the larger basin." << std::endl
            << qel_rule(53) << "\n" << std::endl;
}

// Chi of every channel node of the basins, with the basin raster when asked.
void chi_data_maps(NetworkStretch& n, const std::vector<int>& basins)
{
  MetricsRun& run = n.Flow.Run;
  const QelRunParameters& p = run.Parameters;
  QelFlowInfo& flow = n.Flow.flow();
  std::cout << "I am calculating the chi coordinate." << std::endl;
  // The threshold is a count of cells; the chi operation compares areas.
  const float cell_area = flow.get_DataResolution() * flow.get_DataResolution();
  QelRaster chi = flow.get_upslope_chi_from_all_baselevel_nodes(
      p.get_float("m_over_n"), p.get_float("A_0"),
      static_cast<float>(p.get_int("threshold_contributing_pixels")) * cell_area);

  const bool extend = run.on("extend_channel_to_node_before_receiver_junction");
  print_channel_choice(extend);
  const int nodes_to_visit = 10;
  std::vector<int> sources, outlets, baselevels;
  if (extend)
    n.Network.get_overlapping_channels_to_downstream_outlets(flow, basins, n.Flow.FlowDistance, sources, outlets,
                                                             baselevels, nodes_to_visit);
  else
    n.Network.get_overlapping_channels(flow, basins, n.Flow.FlowDistance, sources, outlets, baselevels,
                                       nodes_to_visit);
  std::cout << "I've got the overlapping channels. The baselevel junctions are now: " << std::endl;
  for (int junction : basins)
    std::cout << junction << std::endl;
  std::cout << "And the baselevel nodes of each basin are: " << std::endl;
  for (std::size_t i = 0; i < basins.size() && i < baselevels.size(); ++i)
    std::cout << baselevels[i] << std::endl;

  QelRaster drainage_area = flow.write_DrainageArea_to_QelRaster();
  auto filled_chi_tools = [&]() {
    QelChiTools tools(flow);
    tools.chi_map_automator_chi_only(flow, sources, outlets, baselevels, n.Flow.filled(), n.Flow.FlowDistance,
                                     drainage_area, chi);
    return tools;
  };
  if (run.on("print_basin_raster"))
  {
    std::cout << "I am going to print the basins for you. " << std::endl
              << "This is using the full chi data" << std::endl;
    filled_chi_tools().print_basins(flow, n.Network, basins, run.prefix());
  }
  std::cout << "I am going to print some simple chi data maps for visualisation." << std::endl
            << "These data maps are also useful for visualising channel networks and making channel profiles."
            << std::endl;
  QelChiTools tools = filled_chi_tools();
  const std::string table = run.prefix() + "_chi_data_map.csv";
  if (run.on("use_extended_channel_data"))
    tools.print_chi_data_map_to_csv_with_junction_information(flow, n.Network, table);
  else
    tools.print_chi_data_map_to_csv(flow, table);
  if (run.on("convert_csv_to_geojson"))
    qel_write_geojson_copy(table, run.prefix() + "_chi_data_map.geojson");
}

// The basin raster and its table without chi data: every basin key is nodata.
void basin_raster_without_chi(NetworkStretch& n, const std::vector<int>& basins)
{
  std::cout << "I am going to print the basins for you. " << std::endl
            << "I am not printing the chi data maps." << std::endl;
  QelChiTools empty(n.Flow.flow());
  empty.print_basins(n.Flow.flow(), n.Network, basins, n.Flow.Run.prefix());
}

void basin_stretch(NetworkStretch& n)
{
  MetricsRun& run = n.Flow.Run;
  std::cout << "I am now going to extract some basins for you." << std::endl
            << "The trigger for this is: " << std::endl;
  for (const char* key : kBasinKeys)
    if (run.on(key))
      std::cout << (std::string(key) == "find_basins" ? "find basins" : key) << std::endl;

  const std::vector<int> basins = select_basins(n);
  if (run.on("print_junction_angles_to_csv_in_basins"))
  {
    const std::vector<int> junctions = junctions_in_basins(
        n, basins, "I am stopping here since I don't have any junctions over which to measure the junction angle.");
    std::cout << "I am getting junction angles in your basins." << std::endl;
    junction_angles(n, junctions, "_FULL_Basins_JAngles");
  }
  if (run.on("print_segment_bearings_and_gradients_to_csv_in_basins"))
  {
    const std::vector<int> junctions = junctions_in_basins(
        n, basins,
        "I am stopping here since I don't have any junctions over which to measure the segment gradients and "
        "bearings.");
    std::cout << "I am running the segment bearing routine. Use this to ." << std::endl;
    segment_bearings(n, junctions, "_basins_segment_bearings");
  }
  if (run.on("clip_raster_to_basins"))
    clip_to_basins(n, basins);
  if (run.on("calculate_basin_statistics"))
    basin_statistics(n, basins);
  if (run.on("print_basin_perimeters"))
    basin_perimeters(n, basins);
  if (run.on("print_chi_data_maps"))
    chi_data_maps(n, basins);
  else if (run.on("print_basin_raster"))
    basin_raster_without_chi(n, basins);
}

void network_stretch(FlowStretch& s)
{
  MetricsRun& run = s.Run;
  std::cout << "\t Calculating flow accumulation (in pixels)..." << std::endl;
  QelIndexRaster contributing = s.flow().write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources = channel_sources(s, contributing);
  NetworkStretch n{s, contributing, sources, QelJunctionNetwork(sources, s.flow())};
  network_outputs(n);
  if (any_on(run, kBasinKeys))
    basin_stretch(n);
  std::cout << "Finished with basins" << std::endl;
  if (run.on("calculate_hypsometric_integral"))
  {
    std::cout << "Calculating the hypsometric integral..." << std::endl;
    const QelRunParameters& p = run.Parameters;
    n.Network.calculate_upstream_elevations_network(run.prefix() + "_HI", s.flow(), s.filled(),
                                                    p.get_float("HI_bin_width"), p.get_float("HI_lower_limit"),
                                                    p.get_float("HI_upper_limit"));
  }
}

void flow_block(MetricsRun& run)
{
  std::cout << "I will need to compute flow information, because you are getting drainage area or channel networks."
            << std::endl;
  if (run.on("fill_interior_nodata"))
  {
    std::cout << "I will try to get rid of pixels in the middle of your raster that are nodata." << std::endl;
    run.DEM = run.DEM.alternating_direction_nodata_fill_irregular_raster(
        run.Parameters.get_int("window_for_filling_interior_nodata"));
  }
  const QelRaster filled = conditioned_surface(run);
  std::cout << "\t Flow routing. Note this is memory intensive. If your DEM is very large you may get a "
               "segmentation fault here..."
            << std::endl;
  QelConditionedTerrain terrain(run.Header, run.DEM, filled, run.Parameters.BoundaryConditions);
  std::cout << "Finished flow routing." << std::endl;

  FlowStretch s{run, terrain, QelRaster()};
  routing_outputs(s);
  if (run.on("tag_nodes_from_categorised_channel"))
    tag_from_categorised_channel(s);
  if (run.on("tag_nodes"))
    tag_nodes(s);
  if (run.on("divide_finder"))
    divide_finder(s);
  drainage_area_rasters(s);
  if (any_on(run, kNetworkKeys) || any_on(run, kBasinKeys))
    network_stretch(s);
  std::cout << "Done with channel extraction" << std::endl;
}

int basic_metrics_main(int argc, char* argv[])
{
  QelStartupVariations variations;
  // The one-shot tools of prepare_dem run before the stop.
  variations.ProgramStopsForCheckOnly = true;
  QelProgramStartup startup(basic_metrics_identity(), basic_metrics_parameters(), variations);
  QelRunParameters& parameters = startup.parameters();
  QelStartupHooks hooks;
  hooks.AfterSettings = [&startup, &parameters] {
    std::cout << "PRINT THE PARAMETERS..." << std::endl;
    startup.parser().print_parameters();

    apply_fix_ups(parameters);
    if (parameters.get_bool("create_a_steady_landscape"))
      check_steady_landscape_size(startup);
    qel_run_step(parameters.get_bool("create_a_steady_landscape"), "creating the steady-state landscape",
                 create_steady_landscape, parameters);
  };
  // Checked at start with the other keys: the bins cross the elevation range
  // in at most one step per cell of the DEM.
  hooks.WithHeader = [&startup, &parameters](const QelRasterInfo& header) {
    if (parameters.get_bool("calculate_hypsometric_integral"))
      startup.require_steps_within_grid("HI_bin_width", parameters.get_float("HI_lower_limit"),
                                        static_cast<double>(parameters.get_float("HI_upper_limit")) -
                                            parameters.get_float("HI_lower_limit"),
                                        header);
  };
  // Held once: the start-up's copy of the DEM is released with the lambda.
  MetricsRun run = [&] {
    const QelLoadedDem loaded = startup.start(argc, argv, hooks);
    return MetricsRun{startup, parameters, loaded.Header, loaded.DEM, {}};
  }();
  prepare_dem(run);

  check_swath_method(parameters);
  qel_run_step(run.on("calculate_swath_profile"), "making the swath profile", swath_profile, run);
  qel_run_step(run.on("test_bearing_template"), "printing the test bearing", print_test_bearing, run);
  qel_run_step(run.on("channel_and_valley_width_extraction"), "computing the channel bearings", channel_bearings, run);
  qel_run_step(run.on("punch_nodata"), "punching nodata into the DEM", punch_nodata, run);
  qel_run_step(run.on("create_valley_trough") || run.on("get_valley_centreline"), "building the valley trough",
               valley_tools, run);
  qel_run_step(run.on("print_nearest_to_nodata_rasters"), "finding the nearest data of nodata cells",
               nearest_to_nodata_rasters, run);
  qel_run_step(run.on("print_relief_raster"), "computing the relief raster", relief_raster, run);
  qel_run_step(run.on("burn_raster_to_csv"), "burning a raster into a point table", burn_raster_to_table, run);
  qel_run_step(run.on("write_hillshade"), "writing the hillshade", write_dem_hillshade, run);

  qel_run_step(true, "fitting the surface metrics", surface_metrics, run);
  qel_run_step(run.on("calculate_window_size"), "testing the fitting window sizes", window_size_table, run);
  qel_run_step(run.on("print_REI_raster"), "computing the rock exposure index", rock_exposure_index, run);
  qel_run_step(run.on("print_roughness_rasters"), "computing the roughness rasters", roughness_rasters, run);
  qel_run_step(run.on("print_wiener_filtered_raster"), "filtering the DEM", wiener_filtered_dem, run);

  qel_run_step(run.on("impose_single_channel"), "imposing the fixed channel", impose_single_channel, run);
  qel_run_step(run.on("centre_and_interpolate_channel_coordinates"), "centring the fixed channel",
               centre_and_interpolate_channel, run);
  qel_run_step(run.on("prepare_single_channel_from_xy"), "preparing the fixed channel", prepare_single_channel_from_xy,
               run);

  qel_run_step(any_on(run, kFlowGate), "routing flow and its analyses", flow_block, run);
  std::cout << "I'm all finished! Have a nice day." << std::endl;
  return 0;
}
}  // namespace

int main(int argc, char* argv[])
{
  return QelProgramStartup::run_guarded(basic_metrics_main, argc, argv);
}
