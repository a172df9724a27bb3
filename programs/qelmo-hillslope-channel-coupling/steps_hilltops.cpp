// The hillslopes of a coupling run: the hilltops among the ridge cells (the
// "_RidgeData.csv" table), the hilltop flow routing (current or legacy) with
// its rasters and tables, and the join of the routed hilltops to the segmented
// channels their paths reach ("_combined_HT_chan.csv").
#include "steps.hpp"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

namespace coupling
{
// ===========================================================================
// Ridges and hilltops
// ===========================================================================

namespace
{
QelHilltopThresholds hilltop_thresholds(const QelRunParameters& parameters)
{
  return {parameters.get(keys::Threshold_Hilltop_Gradient), parameters.get(keys::Threshold_Hilltop_Curvature),
          parameters.get(keys::Threshold_Hilltop_Contributing_Pixels)};
}

// The slope and curvature at each candidate, with the nodata values of their
// rasters.
struct CandidateMetrics
{
    std::vector<float> slopes, curvatures;
    float slope_nodata = 0, curvature_nodata = 0;
};

// The candidates' slope and curvature. Fitted on request for the current
// routing, they are read off the fitted rows and held at the candidates only;
// the same fit makes the routing's aspect and planform curvature, held for it.
// Metrics held whole (every one for the legacy routing, or all that came in
// with a curvature raster) are read from their grids.
CandidateMetrics candidate_metrics(const QelRunParameters& parameters, SurfaceMetrics& surface_metrics,
                                   const std::vector<RidgeCandidate>& candidates)
{
  CandidateMetrics metrics;
  metrics.slopes.resize(candidates.size());
  metrics.curvatures.resize(candidates.size());
  if (!surface_metrics.fitted_on_request() || parameters.get(keys::use_legacy_HFR))
  {
    QelRaster& slope = surface_metrics.slope();
    QelRaster& curvature = surface_metrics.curvature();
    metrics.slope_nodata = static_cast<float>(slope.get_NoDataValue());
    metrics.curvature_nodata = static_cast<float>(curvature.get_NoDataValue());
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
      metrics.slopes[i] = slope.get_data_element(candidates[i].row, candidates[i].col);
      metrics.curvatures[i] = curvature.get_data_element(candidates[i].row, candidates[i].col);
    }
    return metrics;
  }
  metrics.slope_nodata = metrics.curvature_nodata = surface_metrics.fitted_nodata();
  std::vector<std::size_t> by_row(candidates.size());
  std::iota(by_row.begin(), by_row.end(), std::size_t(0));
  std::stable_sort(by_row.begin(), by_row.end(),
                   [&](std::size_t a, std::size_t b) { return candidates[a].row < candidates[b].row; });
  std::size_t next = 0;
  const std::vector<int> routing_reads =
      parameters.get(keys::run_HFR_analysis) ? std::vector<int>{kAspectSlot, kPlanformCurvatureSlot}
                                             : std::vector<int>();
  surface_metrics.fit(routing_reads, {kSlopeSlot, kCurvatureSlot}, [&](int row, const float* const* values) {
    for (; next < by_row.size() && candidates[by_row[next]].row == row; ++next)
    {
      const std::size_t i = by_row[next];
      metrics.slopes[i] = values[kSlopeSlot][candidates[i].col];
      metrics.curvatures[i] = values[kCurvatureSlot][candidates[i].col];
    }
  });
  return metrics;
}
}  // namespace

std::vector<std::pair<int, int>> ridge_cells(const QelRunParameters& parameters, const QelFlowInfo& flow,
                                             const QelJunctionNetwork& network)
{
  qel_notice_stream() << "\tExtracting hilltop network the new way" << std::endl;
  std::vector<std::pair<int, int>> ridges = network.ExtractAllRidgeNodes(flow);
  const int distance_threshold = parameters.get(keys::Threshold_Distance_From_Channel);
  if (distance_threshold >= 1)
    ridges = network.filter_nodes_by_distance_to_channel(ridges, static_cast<float>(distance_threshold), flow,
                                                         parameters.get(keys::Threshold_Stream_Order));
  return ridges;
}

// The others are no hilltops whatever their slope and curvature, so the
// metrics need not be held with the whole list.
HilltopCandidates hilltop_candidates(const QelRunParameters& parameters, const QelFlowInfo& flow,
                                     const std::vector<std::pair<int, int>>& ridges, const QelIndexRaster& basins)
{
  const QelHilltopThresholds thresholds = hilltop_thresholds(parameters);
  const std::vector<int>& contributing = flow.get_NContributingNodes();
  HilltopCandidates candidates;
  candidates.AnyRidge = !ridges.empty();
  for (const auto& ridge : ridges)
  {
    const int node = ridge.first;
    int row = 0;
    int col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    const int basin = basins.get_data_element(row, col);
    if (thresholds.may_pass(contributing[static_cast<std::size_t>(node)], basin))
      candidates.Cells.push_back({node, row, col, ridge.second, basin});
  }
  return candidates;
}

QelHilltopStarts write_ridge_table(const QelRunParameters& parameters, const QelFlowInfo& flow,
                                   SurfaceMetrics& surface_metrics, const HilltopCandidates& hilltop_candidates)
{
  const std::vector<RidgeCandidate>& candidates = hilltop_candidates.Cells;
  const QelHilltopThresholds thresholds = hilltop_thresholds(parameters);
  // Fitted (with the fit's note on the window) where the table would read
  // its first ridge cell's slope, whether or not a cell passed the tests
  // that read no metric.
  const CandidateMetrics metrics = hilltop_candidates.AnyRidge
                                       ? candidate_metrics(parameters, surface_metrics, candidates)
                                       : CandidateMetrics();

  const std::string table_name = parameters.output_prefix() + "_RidgeData.csv";
  // The current routing takes the hilltops from here rather than from the table.
  const bool keep_hilltops = parameters.get(keys::run_HFR_analysis) && !parameters.get(keys::use_legacy_HFR);
  QelHilltopStarts hilltops;
  QelOutputFile file(table_name);
  {
    struct Ridge
    {
        int row, col, basin, order, pixels;
        float slope, curvature;
        double latitude, longitude;
    };
    typedef const Ridge& R;
    typedef QelBufferedText T;
    const QelTableSchema<Ridge, T> schema{{"latitude", [](T& out, R r) { out.general(r.latitude, 9); }},
                                          {"longitude", [](T& out, R r) { out.general(r.longitude, 9); }},
                                          {"row", [](T& out, R r) { out.integer(r.row); }},
                                          {"col", [](T& out, R r) { out.integer(r.col); }},
                                          {"basin_id", [](T& out, R r) { out.integer(r.basin); }},
                                          {"stream_order", [](T& out, R r) { out.integer(r.order); }},
                                          {"contributing_pixels", [](T& out, R r) { out.integer(r.pixels); }},
                                          {"slope", [](T& out, R r) { out.general(r.slope, 9); }},
                                          {"curvature", [](T& out, R r) { out.general(r.curvature, 9); }}};
    QelBufferedText text(file.stream());
    schema.write_header(text);
    const QelCoordinateConverterLLandUTM converter;
    const std::vector<int>& contributing = flow.get_NContributingNodes();
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
      const RidgeCandidate& candidate = candidates[i];
      const int node = candidate.node;
      const int row = candidate.row;
      const int col = candidate.col;
      const float slope = metrics.slopes[i];
      const float curvature = metrics.curvatures[i];
      const int pixels = contributing[static_cast<std::size_t>(node)];
      const int basin = candidate.basin;
      if (!thresholds.passes(slope, curvature, pixels, basin, metrics.slope_nodata, metrics.curvature_nodata))
        continue;
      Ridge r{row, col, basin, candidate.order, pixels, slope, curvature, 0, 0};
      flow.get_lat_and_long_from_current_node(node, r.latitude, r.longitude, converter);
      schema.write_row(text, r);
      // A hilltop is routed from its cell whether or not it has a latitude
      // (the nodata one of a grid without a UTM zone, or of a cell outside it).
      if (keep_hilltops)
        hilltops.add(row, col, basin, static_cast<float>(qel_read_back(slope, 9)),
                     static_cast<float>(qel_read_back(curvature, 9)), qel_read_back(r.latitude, 9),
                     qel_read_back(r.longitude, 9));
    }
  }
  file.commit();
  // Held through the routing, where the run's memory peaks again.
  hilltops.shrink_to_fit();
  if (parameters.get(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(flow.grid_header(), table_name, parameters.output_prefix() + "_RidgeData.geojson");
  }
  return hilltops;
}

// ===========================================================================
// Hilltop flow routing
// ===========================================================================

namespace
{
// Wall-clock milliseconds since `start`.
long long milliseconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The hilltop raster of the legacy routing: the divides of every order,
// masked to the selected basins, to gentle slopes and to convex cells.
QelRaster legacy_hilltops(const QelRunParameters& parameters, const QelFlowInfo& flow,
                          const QelJunctionNetwork& network, const QelIndexRaster& basins, SurfaceMetrics& metrics)
{
  qel_notice_stream() << "This is the legacy version of the hilltop flow routing. I first need to do some preprocessing"
                      << std::endl
                      << "\tExtracting hilltop network..." << std::endl;
  int minimum_order = parameters.get(keys::min_stream_order_to_extract_basins);
  int maximum_order = parameters.get(keys::max_stream_order_to_extract_basins);
  QelRaster hilltops = network.ExtractRidges(flow, minimum_order, maximum_order);
  if (parameters.get(keys::MaskHilltopstoBasins))
  {
    qel_notice_stream() << "\tMasking hilltops to basins being analysed..." << std::endl;
    hilltops.MaskRaster(basins);
  }
  if (parameters.get(keys::RemoveSteepHilltops))
  {
    const float gradient = parameters.get(keys::Threshold_Hilltop_Gradient);
    qel_notice_stream() << "\tFiltering out hilltops with slopes greater than " << gradient << "..." << std::endl;
    hilltops.MaskRaster(metrics.slope().Create_Mask("<", gradient));
  }
  if (parameters.get(keys::RemovePositiveHilltops))
  {
    qel_notice_stream() << "\tFiltering out hilltops with positive curvature..." << std::endl;
    hilltops.MaskRaster(metrics.curvature().Create_Mask("<", 0));
  }
  return hilltops;
}

void print_routing_start()
{
  qel_notice_stream() << "\tRunning hillslope flow routing. You might want to find a good book..." << std::endl;
}

}  // namespace

void legacy_hilltop_flow_routing(const QelRunParameters& parameters, const QelConditionedTerrain& terrain,
                                 const QelJunctionNetwork& network, const QelIndexRaster& basins,
                                 SurfaceMetrics& metrics, const QelIndexRaster& stream_network)
{
  print_routing_start();
  const std::string prefix = parameters.output_prefix();
  const std::string& extension = parameters.DEMReadExtension;
  const QelRaster hilltops = legacy_hilltops(parameters, terrain.FlowInfo, network, basins, metrics);
  qel_notice_stream() << "\tGetting hilltop curvature..." << std::endl;
  const QelRaster hilltop_curvature = terrain.FilledSurface.get_hilltop_curvature(metrics.curvature(), hilltops);
  if (parameters.get(keys::write_hilltops))
    write_reported_raster(hilltops, "hilltops", prefix + "_Hilltops", extension);
  if (parameters.get(keys::write_hilltop_curvature))
    write_reported_raster(hilltop_curvature, "hilltop curvature", prefix + "_HFR_CHT", extension);

  qel_notice_stream() << "NOTE I am using the legacy hilltop flow routing." << std::endl;
  const auto start = std::chrono::steady_clock::now();
  // Every metric was fitted with the first one read, above.
  const std::vector<TNT::Array2D<float>> results = terrain.FlowInfo.HilltopFlowRouting_Refactored(
      terrain.FilledSurface, hilltops, metrics.slope(), metrics.aspect(), metrics.curvature(),
      metrics.planform_curvature(), stream_network, basins, parameters.dem_name(),
      parameters.get(keys::print_hillslope_traces),
      parameters.get(keys::hillslope_trace_thinning), parameters.ReadPath,
      parameters.get(keys::hillslope_traces_basin_filter), std::vector<int>());
  qel_notice_stream() << "\tDone. That took " << milliseconds_since(start) << " ms. " << std::endl;

  const struct
  {
      const QelBoolKey& key;
      const char* what;
      const char* suffix;
      std::size_t grid;
  } grids[] = {{keys::write_hillslope_length, "hillslope_lengths", "_HFR_LH", 1},
               {keys::write_hillslope_gradient, "hillslope gradients", "_HFR_SLP", 2},
               {keys::write_hillslope_relief, "hillslope relief", "_HFR_Relief", 3}};
  for (const auto& grid : grids)
    if (parameters.get(grid.key))
      write_reported_raster(hilltop_curvature.QelRasterTemplate(results[grid.grid]), grid.what,
                            prefix + grid.suffix, extension);
}

RoutedHilltops hilltop_flow_routing(const QelRunParameters& parameters, const QelConditionedTerrain& terrain,
                                    SurfaceMetrics& metrics, const QelIndexRaster& stream_network,
                                    QelHilltopStarts hilltops)
{
  print_routing_start();
  const std::string prefix = parameters.output_prefix();
  qel_notice_stream() << "Calculating hilltop flow tracing." << std::endl
                      << "I am using the new and refactored version of the routing code." << std::endl;
  const auto start = std::chrono::steady_clock::now();
  // The join reads the written rows from here rather than from the table.
  const bool keep_rows = parameters.get(keys::map_hilltops_to_channels);
  RoutedHilltops routed;
  // At most one row per hilltop: reserved whole, the rows never outgrow it.
  if (keep_rows)
    routed.Rows.reserve(hilltops.size());
  const QelHilltopRowSink keep = [&routed](const QelHilltopTextRow& row) { routed.Rows.push_back(row); };
  const QelRaster& aspect = metrics.aspect();
  const QelRaster& planform_curvature = metrics.planform_curvature();
  qel_route_hilltops(terrain.FlowInfo, terrain.FilledSurface, aspect, planform_curvature, stream_network, hilltops,
                     hilltops.size(), prefix, parameters.get(keys::print_hillslope_traces),
                     parameters.get(keys::hillslope_trace_thinning), keep_rows ? keep : QelHilltopRowSink());
  hilltops = QelHilltopStarts();
  qel_notice_stream() << "\tDone. That took " << milliseconds_since(start) << " ms. " << std::endl << std::endl;
  routed.TableWritten = true;
  if (parameters.get(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(terrain.FlowInfo.grid_header(), prefix + "_HilltopData_TN.csv",
                           prefix + "_HilltopData_TN.geojson");
  }
  return routed;
}

// ===========================================================================
// Hilltop and channel join
// ===========================================================================

void map_hilltops_to_channels(const QelRunParameters& parameters, const QelFlowInfo& flow,
                              const RoutedHilltops& routed_hilltops, const std::vector<QelChannelJoinRow>& channels)
{
  const std::string prefix = parameters.output_prefix();
  qel_notice_stream() << "I am going to map the hilltops to your segmented channel network" << std::endl;
  if (!routed_hilltops.TableWritten)
    qel_fatal("\nFATAL ERROR: this run wrote no hilltop table \"" + prefix +
              "_HilltopData_TN.csv\" to join to the channels.");
  // The rows of both tables as this run wrote them, held since.
  const std::vector<QelHilltopTextRow>& hilltops = routed_hilltops.Rows;

  const std::string joined_name = prefix + "_combined_HT_chan.csv";
  QelOutputFile file(joined_name);
  std::size_t linked = 0;
  {
    const QelTableSchema<QelHilltopChannelRow, QelBufferedText> schema = qel_hilltop_channel_schema();
    QelBufferedText text(file.stream());
    schema.write_header(text);
    linked = qel_join_hilltops_to_channels(flow, hilltops, channels,
                                           [&](const QelHilltopChannelRow& row) { schema.write_row(text, row); });
  }
  qel_notice_stream() << "I was able to link " << linked << " hilltops to channels, and failed to link "
                      << hilltops.size() - linked << " hilltops." << std::endl;
  file.commit();
  if (parameters.get(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(flow.grid_header(), joined_name, prefix + "_combined_HT_chan.geojson");
  }
}

}  // namespace coupling
