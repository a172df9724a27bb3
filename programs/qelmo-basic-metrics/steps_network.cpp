// The channel network stretch: sources, the network and its tables.
#include "flow_steps.hpp"

#include <string>
#include <vector>

#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelReport.hpp"

namespace basic_metrics
{
// ---- The channel network ----

// The channel heads file's sources, or those of the contributing-pixel
// threshold (the threshold takes the pixels as a mutable reference).
std::vector<int> channel_sources(const FlowStretch& s, QelIndexRaster& contributing)
{
  const MetricsRun& run = s.Run;
  const std::string heads_file = run.Parameters.CHeadsFile;
  qel_notice_stream() << "\t Loading Sources, if you have them..." << std::endl
                      << "\t Source file is... " << heads_file << std::endl;
  // A heads file takes precedence: with one set, neither the contributing pixels nor the threshold
  // is looked at. Both branches return node indices of s.flow(), so the list belongs to that
  // routing alone.
  if (run.Parameters.channel_heads_file_is_set())
  {
    const std::string heads_table = run.read_path() + qel_with_csv_extension(heads_file);
    qel_notice_stream() << "Loading channel heads from the file: " << heads_table << std::endl
                        << "The channel heads file *MUST* have a csv extension or this will crash!!" << std::endl;
    // The heads are placed with the filled surface's header rather than the DEM's, because the
    // routing may be trimmed and its rows and columns then differ from the DEM's.
    QelRasterInfo filled_header(s.filled());
    const std::vector<int> sources = qel_read_channel_heads(filled_header, heads_table, s.flow());
    qel_notice_stream() << "\t Got sources!" << std::endl;
    return sources;
  }
  // The threshold counts cells, not area, so one value means different drainage areas at different
  // resolutions: 1000 pixels are 100,000 square metres on a 10 m grid but 1000 on a 1 m grid.
  const int threshold = run.Parameters.get(keys::threshold_contributing_pixels);
  qel_notice_stream() << "\n\n\n" << qel_rule(34) << std::endl
                      << "The channel head file is null. " << std::endl
                      << "Getting sources from a threshold of " << threshold << " pixels." << std::endl;
  const std::vector<int> sources = s.flow().get_sources_index_threshold(contributing, threshold);
  qel_notice_stream() << "The number of sources is: " << sources.size() << std::endl;
  // The check is handed the key along with the list, and comes before the return so that no
  // network is built from a list it has not seen.
  qel_require_threshold_sources(sources, s.flow(), run.Parameters, keys::threshold_contributing_pixels);
  return sources;
}

// Writes a table, and with convert_csv_to_geojson its GeoJSON copy.
void with_geojson(const MetricsRun& run, const std::string& csv_name, const std::string& geojson_name)
{
  // Nothing but the copy is made here. It is taken from csv_name by file name, so a caller must
  // have finished writing that table first.
  if (run.on(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Let me convert that data to json." << std::endl;
    qel_write_geojson_copy(run.Header.grid_header(), csv_name, geojson_name);
  }
}

// Picks the channel tables by two independent switches and remembers the suffix of each one
// written, so that the conversion at the end matches the files made. With both switches on it
// writes _CN and _CN_surface_metrics; with neither, the plain _CN. The extended and the plain
// table share the name _CN, and the conditions keep them from both being written.
void channel_network_table(const FlowStretch& s, const QelJunctionNetwork& network)
{
  const MetricsRun& run = s.Run;
  QelFlowInfo& flow = s.flow();
  const QelRaster& filled = s.filled();
  qel_notice_stream() << "I am going to print the channel network." << std::endl;
  const bool extended = run.on(keys::use_extended_channel_data);
  const bool with_metrics = run.on(keys::print_channel_data_plus_surface_metrics);
  std::vector<std::string> tables;
  if (extended)
  {
    qel_notice_stream() << "I am going to use the extended channel network data outputs." << std::endl;
    network.PrintChannelNetworkToCSV_WithElevation_WithDonorJunction(flow, run.prefix() + "_CN", filled);
    tables.push_back("_CN");
  }
  if (with_metrics)
  {
    qel_notice_stream() << "I am going to print the channel network with some surrounding surface metrics (slope, "
                           "local relief, and curvature."
                        << std::endl;
    const int circular_window = 1;
    // Relief is computed from the filled surface and so is on the flow grid from the start, while
    // the slope and the curvature have to be brought onto it before the writer can read them at
    // the same nodes.
    const QelRaster relief = filled.calculate_relief(run.Parameters.get(keys::surface_fitting_radius),
                                                     circular_window);
    // The fitted rasters are on the DEM's grid; the routing may be trimmed.
    const QelRaster slope = qel_on_flow_grid(s.Metrics[kSlopeMetric], filled);
    // surface_metrics keeps the slope and curvature grids for the same switch that leads here, so
    // a change to its condition must go on keeping them.
    const QelRaster curvature = qel_on_flow_grid(s.Metrics[kCurvatureMetric], filled);
    network.PrintChannelNetworkToCSV_WithSurfaceMetrics(flow, run.prefix() + "_CN_surface_metrics", filled,
                                                          slope, relief, curvature);
    tables.push_back("_CN_surface_metrics");
  }
  if (!extended && !with_metrics)
  {
    network.PrintChannelNetworkToCSV(flow, run.prefix() + "_CN");
    tables.push_back("_CN");
  }
  qel_notice_stream() << "I've printed the channel network. " << std::endl;
  // Each table written is converted under its own name.
  for (const std::string& table : tables)
    with_geojson(run, run.prefix() + table + ".csv", run.prefix() + table + ".geojson");
}

// Junction angles (or segment bearings) of the listed junctions; an empty
// list means every junction.
void junction_angles(const FlowStretch& s, const QelJunctionNetwork& network, const std::vector<int>& junctions,
                     const std::string& name)
{
  // The flow distance is worked out again from the routing, since network_outputs has none to hand
  // on.
  const MetricsRun& run = s.Run;
  const QelRaster flow_distance = s.flow().distance_from_outlet();
  network.print_complete_junction_angles_to_csv(junctions, s.flow(), s.filled(), flow_distance,
                                                run.Parameters.get(keys::SA_vertical_interval),
                                                run.prefix() + name + ".csv");
  with_geojson(run, run.prefix() + name + ".csv", run.prefix() + name + ".geojson");
}

// Makes up to three files from one set of junctions: the csv and, with convert_csv_to_geojson, a
// copy of it and a separate _vector.geojson.
void segment_bearings(const FlowStretch& s, const QelJunctionNetwork& network, const std::vector<int>& junctions,
                      const std::string& name)
{
  const MetricsRun& run = s.Run;
  const QelRaster flow_distance = s.flow().distance_from_outlet();
  const float interval = run.Parameters.get(keys::SA_vertical_interval);
  network.print_complete_segment_bearings_and_gradients_to_csv(junctions, s.flow(), s.filled(), flow_distance,
                                                               interval, run.prefix() + name + ".csv");
  if (run.on(keys::convert_csv_to_geojson))
  {
    qel_write_geojson_copy(s.flow().grid_header(), run.prefix() + name + ".csv", run.prefix() + name + ".geojson");
    // This file is worked out from the network again, not converted from the csv, so it needs the
    // same junctions, distances and interval to agree with it. The _vector ending keeps it from
    // replacing the copy just written.
    network.print_complete_segment_bearings_and_gradients_to_geojson(
        junctions, s.flow(), s.filled(), flow_distance, interval, run.prefix() + name + "_vector.geojson");
  }
}

// Goes through the network's outputs, each behind its own switch except the network rasters, whose
// writer is handed the parameters instead. The sources must be the list the network was built
// from, as the tips raster and the source tables are taken from that list directly.
void network_outputs(const FlowStretch& s, const QelJunctionNetwork& network, const std::vector<int>& sources)
{
  const MetricsRun& run = s.Run;
  QelFlowInfo& flow = s.flow();
  if (run.on(keys::extract_ridges))
  {
    network.ExtractAllRidges(flow, run.prefix() + "_Ridges.csv");
    with_geojson(run, run.prefix() + "_Ridges.csv", run.prefix() + "_Ridges.geojson");
  }
  if (run.on(keys::print_channel_tips_raster))
    run.write(flow.get_channel_tip_raster(sources, run.Parameters.get(keys::channel_tips_pixel_distance)),
              "_chan_tips");
  qel_write_network_rasters(network, run.prefix(), run.Parameters);
  if (run.on(keys::print_channels_to_csv))
    channel_network_table(s, network);
  if (run.on(keys::print_junctions_to_csv))
  {
    qel_notice_stream() << "I am writing the junctions to csv." << std::endl;
    network.print_junctions_to_csv(flow, run.prefix() + "_JN.csv");
    with_geojson(run, run.prefix() + "_JN.csv", run.prefix() + "_JN.geojson");
  }
  if (run.on(keys::print_junction_angles_to_csv))
  {
    qel_notice_stream() << "I am testing the junction angle code with elevations." << std::endl;
    junction_angles(s, network, {}, "_FULL_JAngles");
  }
  if (run.on(keys::print_segment_bearings_and_gradients_to_csv))
  {
    qel_notice_stream() << "\n\n" << qel_rule(39) << std::endl
                        << "I am running the segment bearing routine. Use this to make a fun stereonet of channels "
                           "and see if it matches your rocks!"
                        << std::endl;
    segment_bearings(s, network, {}, "_segment_bearings");
    qel_notice_stream() << "Done with segment bearing routine." << "\n\n" << std::endl;
  }
  if (run.on(keys::print_sources_to_csv))
  {
    // The writers take the list as a mutable reference.
    std::vector<int> listed = sources;
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(listed, run.prefix() + "_ATsources.csv");
    flow.print_vector_of_nodeindices_to_csv_file(listed, run.prefix() + "_ATsources_rowcol.csv");
    if (run.on(keys::convert_csv_to_geojson))
      qel_write_geojson_copy(flow.grid_header(), run.prefix() + "_ATsources.csv", run.prefix() + "_ATsources.geojson");
  }
}

// The order is fixed by what each step needs: the contributing pixels give the sources when there
// is no heads file, and the sources give the junctions. The pixels are kept because the basin
// stretch takes them too.
void network_stretch(const FlowStretch& s, const QelRaster& flow_distance)
{
  const MetricsRun& run = s.Run;
  qel_notice_stream() << "\t Calculating flow accumulation (in pixels)..." << std::endl;
  QelIndexRaster contributing = s.flow().write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources = channel_sources(s, contributing);
  QelJunctionNetwork network(sources, s.flow());
  network_outputs(s, network, sources);
  // The basins are skipped unless one of kBasinKeys is on. The hypsometric integral has a switch
  // of its own and takes the network, not the basins.
  if (any_on(run, kBasinKeys))
    basin_stretch(s, network, contributing, flow_distance);
  qel_notice_stream() << "Finished with basins" << std::endl;
  if (run.on(keys::calculate_hypsometric_integral))
  {
    qel_notice_stream() << "Calculating the hypsometric integral..." << std::endl;
    const QelRunParameters& p = run.Parameters;
    network.calculate_upstream_elevations_network(run.prefix() + "_HI", s.flow(), s.filled(),
                                                  p.get(keys::HI_bin_width), p.get(keys::HI_lower_limit),
                                                  p.get(keys::HI_upper_limit));
  }
}
}  // namespace basic_metrics
