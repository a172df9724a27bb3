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
// A ridge cell that passes the hilltop tests that read no surface metric.
struct RidgeCandidate
{
    int node, row, col, order, basin;
};

// The ridge cells inside a selected basin that drain few enough cells to be
// hilltops, in ridge order: the others are no hilltops whatever their slope
// and curvature, so the metrics need not be held with the whole list.
std::vector<RidgeCandidate> hilltop_candidates(CouplingRun& run, const std::vector<std::pair<int, int>>& ridges,
                                               const QelHilltopThresholds& thresholds)
{
  const QelIndexRaster& basins = run.basins();
  const std::vector<int>& contributing = run.flow().get_NContributingNodes();
  std::vector<RidgeCandidate> candidates;
  for (const auto& ridge : ridges)
  {
    const int node = ridge.first;
    int row = 0;
    int col = 0;
    run.flow().retrieve_current_row_and_col(node, row, col);
    const int basin = basins.get_data_element(row, col);
    if (thresholds.may_pass(contributing[static_cast<std::size_t>(node)], basin))
      candidates.push_back({node, row, col, ridge.second, basin});
  }
  return candidates;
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
CandidateMetrics candidate_metrics(CouplingRun& run, const std::vector<RidgeCandidate>& candidates)
{
  CandidateMetrics metrics;
  metrics.slopes.resize(candidates.size());
  metrics.curvatures.resize(candidates.size());
  if (!run.MetricsFittedOnRequest || run.Parameters.get(keys::use_legacy_HFR))
  {
    metrics.slope_nodata = static_cast<float>(run.slope().get_NoDataValue());
    metrics.curvature_nodata = static_cast<float>(run.curvature().get_NoDataValue());
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
      metrics.slopes[i] = run.slope().get_data_element(candidates[i].row, candidates[i].col);
      metrics.curvatures[i] = run.curvature().get_data_element(candidates[i].row, candidates[i].col);
    }
    return metrics;
  }
  // The fitted grids take the filled surface's header and nodata.
  metrics.slope_nodata = metrics.curvature_nodata = static_cast<float>(run.Terrain.FilledSurface.get_NoDataValue());
  std::vector<std::size_t> by_row(candidates.size());
  std::iota(by_row.begin(), by_row.end(), std::size_t(0));
  std::stable_sort(by_row.begin(), by_row.end(),
                   [&](std::size_t a, std::size_t b) { return candidates[a].row < candidates[b].row; });
  std::size_t next = 0;
  const std::vector<int> routing_reads =
      run.Parameters.get(keys::run_HFR_analysis) ? std::vector<int>{kAspectSlot, kPlanformCurvatureSlot}
                                                 : std::vector<int>();
  run.fit_metrics(routing_reads, {kSlopeSlot, kCurvatureSlot}, [&](int row, const float* const* values) {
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

void extract_hilltops(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const bool legacy_routing = parameters.get(keys::use_legacy_HFR);
  qel_notice_stream() << "\tExtracting hilltop network the new way" << std::endl;
  std::vector<std::pair<int, int>> ridges = run.Network.ExtractAllRidgeNodes(run.flow());
  const int distance_threshold = parameters.get(keys::Threshold_Distance_From_Channel);
  if (distance_threshold >= 1)
    ridges = run.Network.filter_nodes_by_distance_to_channel(ridges, static_cast<float>(distance_threshold),
                                                             run.flow(), parameters.get(keys::Threshold_Stream_Order));
  const QelHilltopThresholds thresholds{parameters.get(keys::Threshold_Hilltop_Gradient),
                                     parameters.get(keys::Threshold_Hilltop_Curvature),
                                     parameters.get(keys::Threshold_Hilltop_Contributing_Pixels)};
  const std::vector<RidgeCandidate> candidates = hilltop_candidates(run, ridges, thresholds);
  const bool any_ridge = !ridges.empty();
  std::vector<std::pair<int, int>>().swap(ridges);
  // The stream-network mask is taken from the network before it goes; the
  // network and the basins are read by the legacy routing only after this,
  // and are freed before the surface metrics are fitted for the hilltop tests.
  run.stream_network();
  if (!legacy_routing)
  {
    run.Network = QelJunctionNetwork();
    run.Basins = QelIndexRaster();
  }
  // Fitted (with the fit's note on the window) where the table would read
  // its first ridge cell's slope, whether or not a cell passed the tests above.
  const CandidateMetrics metrics = any_ridge ? candidate_metrics(run, candidates) : CandidateMetrics();

  const std::string table_name = run.prefix() + "_RidgeData.csv";
  // The current routing takes the hilltops from here rather than from the table.
  const bool keep_hilltops = parameters.get(keys::run_HFR_analysis) && !legacy_routing;
  run.Hilltops = QelHilltopStarts();
  std::size_t unreadable = 0;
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
    const std::vector<int>& contributing = run.flow().get_NContributingNodes();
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
      run.flow().get_lat_and_long_from_current_node(node, r.latitude, r.longitude, converter);
      schema.write_row(text, r);
      if (keep_hilltops && !qel_read_back_coordinates(r.latitude, r.longitude))
        ++unreadable;
      else if (keep_hilltops)
        run.Hilltops.add(row, col, basin, static_cast<float>(qel_read_back(slope, 9)),
                         static_cast<float>(qel_read_back(curvature, 9)), r.latitude, r.longitude);
    }
  }
  file.commit();
  // Held through the routing, where the run's memory peaks again.
  run.Hilltops.shrink_to_fit();
  if (unreadable > 0)
    qel_warning_stream().counting(static_cast<long long>(unreadable))
        << "Warning: " << unreadable << " hilltops have no latitude and longitude; they are not routed." << std::endl;
  if (parameters.get(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(table_name, run.prefix() + "_RidgeData.geojson");
  }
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
QelRaster legacy_hilltops(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  qel_notice_stream() << "This is the legacy version of the hilltop flow routing. I first need to do some preprocessing"
                      << std::endl
                      << "\tExtracting hilltop network..." << std::endl;
  int minimum_order = parameters.get(keys::min_stream_order_to_extract_basins);
  int maximum_order = parameters.get(keys::max_stream_order_to_extract_basins);
  QelRaster hilltops = run.Network.ExtractRidges(run.flow(), minimum_order, maximum_order);
  if (parameters.get(keys::MaskHilltopstoBasins))
  {
    qel_notice_stream() << "\tMasking hilltops to basins being analysed..." << std::endl;
    hilltops.MaskRaster(run.basins());
  }
  if (parameters.get(keys::RemoveSteepHilltops))
  {
    const float gradient = parameters.get(keys::Threshold_Hilltop_Gradient);
    qel_notice_stream() << "\tFiltering out hilltops with slopes greater than " << gradient << "..." << std::endl;
    hilltops.MaskRaster(run.slope().Create_Mask("<", gradient));
  }
  if (parameters.get(keys::RemovePositiveHilltops))
  {
    qel_notice_stream() << "\tFiltering out hilltops with positive curvature..." << std::endl;
    hilltops.MaskRaster(run.curvature().Create_Mask("<", 0));
  }
  return hilltops;
}

void legacy_hilltop_flow_routing(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  const std::string& extension = run.extension();
  const QelRaster hilltops = legacy_hilltops(run);
  qel_notice_stream() << "\tGetting hilltop curvature..." << std::endl;
  const QelRaster hilltop_curvature = run.Terrain.FilledSurface.get_hilltop_curvature(run.curvature(), hilltops);
  if (parameters.get(keys::write_hilltops))
    write_reported_raster(hilltops, "hilltops", prefix + "_Hilltops", extension);
  if (parameters.get(keys::write_hilltop_curvature))
    write_reported_raster(hilltop_curvature, "hilltop curvature", prefix + "_HFR_CHT", extension);

  qel_notice_stream() << "NOTE I am using the legacy hilltop flow routing." << std::endl;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<TNT::Array2D<float>> results = run.flow().HilltopFlowRouting_Refactored(
      run.Terrain.FilledSurface, hilltops, run.slope(), run.aspect(), run.curvature(), run.planform_curvature(),
      run.stream_network(), run.basins(), parameters.dem_name(), parameters.get(keys::print_hillslope_traces),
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

void current_hilltop_flow_routing(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  qel_notice_stream() << "Calculating hilltop flow tracing." << std::endl
                      << "I am using the new and refactored version of the routing code." << std::endl;
  const auto start = std::chrono::steady_clock::now();
  // The join reads the written rows from here rather than from the table.
  const bool keep_rows = parameters.get(keys::map_hilltops_to_channels);
  run.HilltopResults.clear();
  // At most one row per hilltop: reserved whole, the rows never outgrow it.
  if (keep_rows)
    run.HilltopResults.reserve(run.Hilltops.size());
  const QelHilltopRowSink keep = [&run](const QelHilltopTextRow& row) {
    double latitude = row.Latitude;
    double longitude = row.Longitude;
    if (!qel_read_back_coordinates(latitude, longitude))
      return;
    run.HilltopResults.push_back(row);
    run.HilltopResults.back().Latitude = latitude;
    run.HilltopResults.back().Longitude = longitude;
  };
  qel_route_hilltops(run.flow(), run.Terrain.FilledSurface, run.aspect(), run.planform_curvature(),
                     run.stream_network(), run.Hilltops, run.Hilltops.size(), run.prefix(),
                     parameters.get(keys::print_hillslope_traces), parameters.get(keys::hillslope_trace_thinning),
                     keep_rows ? keep : QelHilltopRowSink());
  run.Hilltops = QelHilltopStarts();
  qel_notice_stream() << "\tDone. That took " << milliseconds_since(start) << " ms. " << std::endl << std::endl;
  run.WroteHilltopResults = true;
  if (parameters.get(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(run.prefix() + "_HilltopData_TN.csv", run.prefix() + "_HilltopData_TN.geojson");
  }
}

}  // namespace

void run_hilltop_flow_routing(CouplingRun& run)
{
  qel_notice_stream() << "\tRunning hillslope flow routing. You might want to find a good book..." << std::endl;
  if (run.Parameters.get(keys::use_legacy_HFR))
    legacy_hilltop_flow_routing(run);
  else
    current_hilltop_flow_routing(run);
}

// ===========================================================================
// Hilltop and channel join
// ===========================================================================

void map_hilltops_to_channels(CouplingRun& run)
{
  qel_notice_stream() << "I am going to map the hilltops to your segmented channel network" << std::endl;
  if (!run.WroteHilltopResults)
    qel_fatal("\nFATAL ERROR: this run wrote no hilltop table \"" + run.prefix() +
              "_HilltopData_TN.csv\" to join to the channels.");
  // The rows of both tables as this run wrote them, held since.
  const std::vector<QelHilltopTextRow>& hilltops = run.HilltopResults;

  const std::string joined_name = run.prefix() + "_combined_HT_chan.csv";
  QelOutputFile file(joined_name);
  std::size_t linked = 0;
  {
    const QelTableSchema<QelHilltopChannelRow, QelBufferedText> schema = qel_hilltop_channel_schema();
    QelBufferedText text(file.stream());
    schema.write_header(text);
    linked = qel_join_hilltops_to_channels(run.flow(), hilltops, run.SegmentedChannels,
                                           [&](const QelHilltopChannelRow& row) { schema.write_row(text, row); });
  }
  qel_notice_stream() << "I was able to link " << linked << " hilltops to channels, and failed to link "
                      << hilltops.size() - linked << " hilltops." << std::endl;
  file.commit();
  if (run.Parameters.get(keys::convert_csv_to_geojson))
  {
    qel_notice_stream() << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(joined_name, run.prefix() + "_combined_HT_chan.geojson");
  }
}

}  // namespace coupling
