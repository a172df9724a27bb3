// The channel network stretch: sources, the network and its tables.
#include "flow_steps.hpp"

#include <string>
#include <vector>

#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelReport.hpp"

namespace basic_metrics
{
// ---- The channel network ----

std::vector<int> channel_sources(FlowStretch& s, QelIndexRaster& contributing)
{
  MetricsRun& run = s.Run;
  const std::string heads_file = run.Parameters.CHeadsFile;
  qel_notice_stream() << "\t Loading Sources, if you have them..." << std::endl
                      << "\t Source file is... " << heads_file << std::endl;
  if (!qel_names_no_file(heads_file))
  {
    const std::string heads_table = run.read_path() + qel_with_csv_extension(heads_file);
    qel_notice_stream() << "Loading channel heads from the file: " << heads_table << std::endl
                        << "The channel heads file *MUST* have a csv extension or this will crash!!" << std::endl;
    QelRasterInfo filled_header(s.filled());
    const std::vector<int> sources = qel_read_channel_heads(filled_header, heads_table, s.flow());
    qel_notice_stream() << "\t Got sources!" << std::endl;
    return sources;
  }
  const int threshold = run.Parameters.get(keys::threshold_contributing_pixels);
  qel_notice_stream() << "\n\n\n" << qel_rule(34) << std::endl
                      << "The channel head file is null. " << std::endl
                      << "Getting sources from a threshold of " << threshold << " pixels." << std::endl;
  const std::vector<int> sources = s.flow().get_sources_index_threshold(contributing, threshold);
  qel_notice_stream() << "The number of sources is: " << sources.size() << std::endl;
  qel_require_threshold_sources(sources, s.flow(), run.Parameters, keys::threshold_contributing_pixels);
  return sources;
}

// Writes a table, and with convert_csv_to_geojson its GeoJSON copy.
void with_geojson(const MetricsRun& run, const std::string& csv_name, const std::string& geojson_name)
{
  if (run.on(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Let me convert that data to json." << std::endl;
    qel_write_geojson_copy(csv_name, geojson_name);
  }
}

void channel_network_table(NetworkStretch& n)
{
  MetricsRun& run = n.Flow.Run;
  QelFlowInfo& flow = n.Flow.flow();
  const QelRaster& filled = n.Flow.filled();
  qel_notice_stream() << "I am going to print the channel network." << std::endl;
  const bool extended = run.on(keys::use_extended_channel_data);
  const bool with_metrics = run.on(keys::print_channel_data_plus_surface_metrics);
  std::vector<std::string> tables;
  if (extended)
  {
    qel_notice_stream() << "I am going to use the extended channel network data outputs." << std::endl;
    n.Network.PrintChannelNetworkToCSV_WithElevation_WithDonorJunction(flow, run.prefix() + "_CN", filled);
    tables.push_back("_CN");
  }
  if (with_metrics)
  {
    qel_notice_stream() << "I am going to print the channel network with some surrounding surface metrics (slope, "
                           "local relief, and curvature."
                        << std::endl;
    const int circular_window = 1;
    const QelRaster relief = filled.calculate_relief(run.Parameters.get(keys::surface_fitting_radius),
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
  qel_notice_stream() << "I've printed the channel network. " << std::endl;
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
                                                  n.Flow.Run.Parameters.get(keys::SA_vertical_interval),
                                                  n.Flow.Run.prefix() + name + ".csv");
  with_geojson(n.Flow.Run, n.Flow.Run.prefix() + name + ".csv", n.Flow.Run.prefix() + name + ".geojson");
}

void segment_bearings(NetworkStretch& n, const std::vector<int>& junctions, const std::string& name)
{
  const MetricsRun& run = n.Flow.Run;
  const QelRaster flow_distance = n.Flow.flow().distance_from_outlet();
  const float interval = run.Parameters.get(keys::SA_vertical_interval);
  n.Network.print_complete_segment_bearings_and_gradients_to_csv(junctions, n.Flow.flow(), n.Flow.filled(),
                                                                 flow_distance, interval, run.prefix() + name + ".csv");
  if (run.on(keys::convert_csv_to_geojson))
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
  if (run.on(keys::extract_ridges))
  {
    n.Network.ExtractAllRidges(flow, run.prefix() + "_Ridges.csv");
    with_geojson(run, run.prefix() + "_Ridges.csv", run.prefix() + "_Ridges.geojson");
  }
  if (run.on(keys::print_channel_tips_raster))
    run.write(flow.get_channel_tip_raster(n.Sources, run.Parameters.get(keys::channel_tips_pixel_distance)),
              "_chan_tips");
  qel_write_network_rasters(n.Network, run.prefix(), run.Parameters);
  if (run.on(keys::print_channels_to_csv))
    channel_network_table(n);
  if (run.on(keys::print_junctions_to_csv))
  {
    qel_notice_stream() << "I am writing the junctions to csv." << std::endl;
    n.Network.print_junctions_to_csv(flow, run.prefix() + "_JN.csv");
    with_geojson(run, run.prefix() + "_JN.csv", run.prefix() + "_JN.geojson");
  }
  if (run.on(keys::print_junction_angles_to_csv))
  {
    qel_notice_stream() << "I am testing the junction angle code with elevations." << std::endl;
    junction_angles(n, {}, "_FULL_JAngles");
  }
  if (run.on(keys::print_segment_bearings_and_gradients_to_csv))
  {
    qel_notice_stream() << "\n\n" << qel_rule(39) << std::endl
                        << "I am running the segment bearing routine. Use this to make a fun stereonet of channels "
                           "and see if it matches your rocks!"
                        << std::endl;
    segment_bearings(n, {}, "_segment_bearings");
    qel_notice_stream() << "Done with segment bearing routine." << "\n\n" << std::endl;
  }
  if (run.on(keys::print_sources_to_csv))
  {
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(n.Sources, run.prefix() + "_ATsources.csv");
    flow.print_vector_of_nodeindices_to_csv_file(n.Sources, run.prefix() + "_ATsources_rowcol.csv");
    if (run.on(keys::convert_csv_to_geojson))
      qel_write_geojson_copy(run.prefix() + "_ATsources.csv", run.prefix() + "_ATsources.geojson");
  }
}

void network_stretch(FlowStretch& s)
{
  MetricsRun& run = s.Run;
  qel_notice_stream() << "\t Calculating flow accumulation (in pixels)..." << std::endl;
  QelIndexRaster contributing = s.flow().write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources = channel_sources(s, contributing);
  NetworkStretch n{s, contributing, sources, QelJunctionNetwork(sources, s.flow())};
  network_outputs(n);
  if (any_on(run, kBasinKeys))
    basin_stretch(n);
  qel_notice_stream() << "Finished with basins" << std::endl;
  if (run.on(keys::calculate_hypsometric_integral))
  {
    qel_notice_stream() << "Calculating the hypsometric integral..." << std::endl;
    const QelRunParameters& p = run.Parameters;
    n.Network.calculate_upstream_elevations_network(run.prefix() + "_HI", s.flow(), s.filled(),
                                                    p.get(keys::HI_bin_width), p.get(keys::HI_lower_limit),
                                                    p.get(keys::HI_upper_limit));
  }
}
}  // namespace basic_metrics
