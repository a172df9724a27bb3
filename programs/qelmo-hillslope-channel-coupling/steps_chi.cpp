// The surface rasters and chi maps of a coupling run: the filled surface,
// hillshade and surface metrics, and the chi coordinate with the basin raster,
// the chi data map and the segmented channel-steepness table (with its burned
// columns and the rows the join of hilltops to channels reads).
#include "steps.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "chi/QelChiTools.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

namespace coupling
{
// ===========================================================================
// Surface rasters and chi maps
// ===========================================================================

// The slope, aspect, curvature and planform-curvature rasters under their
// switches. Metrics fitted on request are fitted here for printing only, and
// fitted again when the hilltops read them: held through the chi steps they
// would be four grids more at the run's peak.
void write_metric_rasters(const QelRunParameters& parameters, const QelRaster& filled_surface,
                          SurfaceMetrics& metrics)
{
  const struct
  {
      const QelBoolKey& key;
      const char* what;
      const char* suffix;
      int slot;
  } outputs[] = {{keys::print_slope, "slope", "_Slope", kSlopeSlot},
                 {keys::print_aspect, "aspect", "_Aspect", kAspectSlot},
                 {keys::print_curvature, "curvature", "_Curvature", kCurvatureSlot},
                 {keys::print_planform_curvature, "planform curvature", "_PlanCurv", kPlanformCurvatureSlot}};
  std::vector<int> printed(8, 0);
  for (const auto& output : outputs)
    printed[static_cast<std::size_t>(output.slot)] = parameters.get(output.key) ? 1 : 0;
  if (std::count(printed.begin(), printed.end(), 1) == 0)
    return;
  // Metrics that came in with the run (a curvature raster read in) are held
  // by the run and printed from there.
  const bool fitted_on_request = metrics.fitted_on_request();
  const std::vector<QelRaster> fitted_for_printing =
      fitted_on_request ? surface_metrics(filled_surface, parameters, printed) : std::vector<QelRaster>();
  for (const auto& output : outputs)
    if (parameters.get(output.key))
      write_reported_raster(fitted_on_request ? fitted_for_printing[static_cast<std::size_t>(output.slot)]
                                              : metrics.metric(output.slot),
                            output.what, parameters.output_prefix() + output.suffix, parameters.DEMReadExtension);
}

void write_terrain_rasters(const QelRunParameters& parameters, const QelConditionedTerrain& terrain)
{
  const std::string prefix = parameters.output_prefix();
  const std::string& extension = parameters.DEMReadExtension;
  if (parameters.get(keys::print_fill_raster))
  {
    qel_notice_stream() << "\tWriting filled topography to " << prefix << "_Fill" << extension << std::endl;
    terrain.FilledSurface.write_raster(prefix + "_Fill", extension);
  }
  if (parameters.get(keys::write_hillshade))
  {
    qel_notice_stream() << "Writing hillshade to " << prefix << "_HS" << extension << std::endl;
    // Sun 45 degrees above the horizon in the north-west, no exaggeration.
    terrain.DEM.hillshade(45.0f, 315.0f, 1.0f).write_raster(prefix + "_HS", extension);
  }
}

void write_stream_network_mask(const QelRunParameters& parameters, const QelJunctionNetwork& network,
                               const StreamNetworkMask& stream_network)
{
  if (!parameters.get(keys::print_stream_order_raster))
    return;
  const std::string base_name = parameters.output_prefix() + "_MaskedStreamNetwork";
  const std::string& extension = parameters.DEMReadExtension;
  qel_notice_stream() << "\tWriting stream newtork mask to " << base_name << extension << "..." << std::endl;
  stream_network.write(network, base_name, extension);
  qel_notice_stream() << "done.";
}

namespace
{
// A chi store filled with chi, elevation, flow distance and drainage area of
// the channels.
void fill_chi_store(QelChiTools& store, CouplingRun& run, const BasinChannels& channels, FlowRasters& rasters,
                    QelRaster& chi)
{
  store.chi_map_automator_chi_only(run.flow(), channels.Sources, channels.Outlets, channels.Baselevels,
                                   run.Terrain.FilledSurface, rasters.FlowDistance, rasters.DrainageArea, chi);
}

void write_basin_raster(CouplingRun& run, const BasinChannels& channels, FlowRasters& rasters, QelRaster& chi)
{
  qel_notice_stream() << "I am going to print the basins for you. " << std::endl;
  if (run.BaselevelJunctions.empty())
    qel_fatal("\nFATAL ERROR: there is no basin for the basin raster (print_basin_raster): " + run.NoBasinReason +
              ".");
  QelChiTools store(run.flow());
  fill_chi_store(store, run, channels, rasters, chi);
  store.print_basins(run.flow(), run.Network, run.BaselevelJunctions, run.Parameters.output_prefix());
}

void write_chi_data_map(CouplingRun& run, const BasinChannels& channels, FlowRasters& rasters, QelRaster& chi)
{
  qel_notice_stream() << "I am going to print some simple chi data maps for visualisation." << std::endl
                      << "These data maps are also useful for visualising channel networks and making channel "
                         "profiles."
                      << std::endl;
  QelChiTools store(run.flow());
  fill_chi_store(store, run, channels, rasters, chi);
  const std::string prefix = run.Parameters.output_prefix();
  const std::string table = prefix + "_chi_data_map.csv";
  store.print_chi_data_map_to_csv(run.flow(), table);
  if (run.Parameters.get(keys::convert_csv_to_geojson))
    qel_write_geojson_copy(run.flow().grid_header(), table, prefix + "_chi_data_map.geojson");
}

// The segmented table of `store`, a row for each of its nodes, read back with
// the DEM header, a raster's values at every row's cell added under
// `column`, written to the burned table.
void burn_raster_into_table(CouplingRun& run, const QelChiTools& store, const std::string& source_table,
                            QelRaster& raster, const std::string& column, const char* burning_message)
{
  QelSpatialCSVReader table = QelSpatialCSVReader::rows_as_written(run.Terrain.DEMHeader.grid_header(), source_table);
  qel_notice_stream() << burning_message << std::endl;
  table.burn_raster_data_to_csv_at_nodes(raster, column, run.flow(), store.get_vectors_of_node());
  qel_notice_stream() << "Now I'll print the data to a new file" << std::endl;
  table.print_data_to_csv(run.Parameters.output_prefix() + "_MChiSegmented_burned.csv");
}

// The rows of the segmented table just written that the join reads, as a
// reader of the table gets them. The join finds a row by its node, so a row
// without a latitude (on a grid without a UTM zone) is joined as any other.
std::vector<QelChannelJoinRow> segmented_rows_for_the_join(QelFlowInfo& flow, QelChiTools& store)
{
  std::vector<QelChannelJoinRow> rows;
  // One row per node of the store, reserved whole: the rows are held
  // through the run's peaks, where a doubled capacity would count.
  rows.reserve(store.get_vectors_of_node().size());
  store.visit_segmented_rows(flow, [&](const QelChiTools::SegmentedRow& row) {
    rows.push_back({row.node, row.basin_key, row.source_key, row.chi, row.elevation, row.flow_distance,
                    row.drainage_area, row.m_chi, row.b_chi});
  });
  return rows;
}

std::vector<QelChannelJoinRow> write_segmented_channel_steepness(CouplingRun& run, const BasinChannels& channels,
                                                                 FlowRasters& rasters, QelRaster& chi,
                                                                 QelBurnRasters& burn_rasters)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = parameters.output_prefix();
  QelFlowInfo& flow = run.flow();
  QelRaster& elevation = run.Terrain.FilledSurface;
  qel_notice_stream() << "\t\tI am going to segment your channel network." << std::endl;
  QelChiTools store(flow);
  fill_chi_store(store, run, channels, rasters, chi);
  qel_notice_stream() << "I am calculating the segmented channels" << std::endl;
  if (channels.Sources.empty())
    qel_warning_stream() << "I don't seem to have any source nodes!" << std::endl;

  const int target_nodes = parameters.get(keys::target_nodes);
  const int minimum_segment_length = parameters.get(keys::minimum_segment_length);
  const float sigma = parameters.get(keys::sigma);
  if (parameters.get(keys::print_segments))
  {
    store.chi_map_automator(flow, channels.Sources, channels.Outlets, channels.Baselevels, elevation,
                            rasters.FlowDistance, rasters.DrainageArea, chi, target_nodes, 1, 0,
                            minimum_segment_length, sigma);
    const float maximum_segment_length = static_cast<float>(parameters.get(keys::maximum_segment_length));
    store.segment_counter(flow, maximum_segment_length);
    if (parameters.get(keys::print_segments_raster))
      store.segment_mapping(flow, maximum_segment_length)
          .write_raster(prefix + "_Segments", parameters.DEMReadExtension);
  }
  else
    store.chi_map_automator(flow, channels.Sources, channels.Outlets, channels.Baselevels, elevation,
                            rasters.FlowDistance, rasters.DrainageArea, chi, target_nodes,
                            parameters.get(keys::n_iterations), parameters.get(keys::skip), minimum_segment_length,
                            sigma);

  const std::string table = prefix + "_MChiSegmented.csv";
  qel_notice_stream() << "Let me print all the data for you into a csv file called " << table << std::endl;
  store.print_data_maps_to_file_full(flow, table);
  std::vector<QelChannelJoinRow> rows = parameters.get(keys::map_hilltops_to_channels)
                                            ? segmented_rows_for_the_join(flow, store)
                                            : std::vector<QelChannelJoinRow>();

  if (burn_rasters.Burns)
  {
    qel_notice_stream()
        << "You asked me to burn a raster to the csv, I'm attemping to add this to your MChiSegmented output.";
    burn_raster_into_table(run, store, table, burn_rasters.Burn, parameters.get(keys::burn_data_csv_column_header),
                           "I am burning the raster to the csv file.");
  }
  if (burn_rasters.BurnsSecondary)
  {
    qel_notice_stream()
        << "You asked me to burn a secondary raster to the csv, attemping to add to MChiSegmented output.";
    burn_raster_into_table(run, store, prefix + "_MChiSegmented_burned.csv", burn_rasters.SecondaryBurn,
                           parameters.get(keys::secondary_burn_data_csv_column_header),
                           "I am burning the secondary raster to the csv file.");
  }
  qel_notice_stream() << "That is your file printed!" << std::endl;
  if (parameters.get(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Now let me print your chi network to a geojson" << std::endl;
    qel_write_geojson_copy(flow.grid_header(), table, prefix + "_MChiSegmented.geojson");
  }
  return rows;
}

}  // namespace

std::vector<QelChannelJoinRow> run_chi_analyses(CouplingRun& run, const BasinChannels& channels,
                                                FlowRasters& rasters, QelBurnRasters& burn_rasters)
{
  const QelRunParameters& parameters = run.Parameters;
  const bool basins = parameters.get(keys::print_basin_raster);
  const bool data_map = parameters.get(keys::print_chi_data_maps);
  const bool segments = parameters.get(keys::print_segmented_M_chi_map_to_csv);
  if (!basins && !data_map && !segments)
    return {};
  qel_notice_stream() << "I am calculating the chi coordinate." << std::endl;
  // threshold_pixels_for_chi cells as an area, as the chi-mapping program
  // takes it. The channel threshold would leave every channel head whose
  // drainage area equals it without chi.
  // Rounded as the node areas it is compared with are (count x cell area).
  const float area_threshold = run.flow().area_of_cells(parameters.get(keys::threshold_pixels_for_chi));
  QelRaster chi = run.flow().get_upslope_chi_from_all_baselevel_nodes(parameters.get(keys::m_over_n),
                                                                       parameters.get(keys::A_0), area_threshold);
  qel_run_step(basins, "writing the basin raster", write_basin_raster, run, channels, rasters, chi);
  qel_run_step(data_map, "writing the chi data map", write_chi_data_map, run, channels, rasters, chi);
  if (!segments)
    return {};
  qel_set_run_step("segmenting the chi profiles");
  return write_segmented_channel_steepness(run, channels, rasters, chi, burn_rasters);
}

}  // namespace coupling
