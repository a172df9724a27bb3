// Slope-area analysis along the channels of the store: gradients measured
// over a fixed vertical drop, written as they are, binned by log drainage
// area, bootstrapped into log S - log A regression slopes per basin and
// segmented along each basin's main stem.
#include "chi/QelChiTools.hpp"

#include <cmath>

#include "chi/QelChiToolsInternal.hpp"
#include "segments/QelMostLikelyPartitionsFinder.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

using qelchi::number_column;

namespace
{
void print_no_points_message()
{
  qel_warning_stream() << "Trying to print SA data but there doesn't seem to be any." << std::endl
                       << "Have you run the automator and gathered the sources yet?" << std::endl;
}

// Log10 area and log10 slope of the points of one channel or basin.
struct LogPairs
{
    // The two vectors grow together, so index i is the same point in both.
    std::vector<float> log_area, log_slope;
    int basin_key = 0;
};

// The points grouped by the source key of their midpoint node, each group
// with the basin key of its first point; with `positive_only` a point
// enters only when its area and slope are positive.
std::map<int, LogPairs> log_pairs_by_source(const std::vector<int>& midpoint_nodes, const std::vector<float>& slopes,
                                            QelNodeMap<int>& source_keys, QelNodeMap<int>& basin_keys,
                                            QelNodeMap<float>& drainage_areas, bool positive_only)
{
  std::map<int, LogPairs> by_source;
  for (std::size_t i = 0; i < midpoint_nodes.size() && i < slopes.size(); ++i)
  {
    const int node = midpoint_nodes[i];
    // The group is created before the sign test below, so a source whose points are all rejected
    // still appears in the result, with empty vectors but a valid basin key.
    auto inserted = by_source.emplace(source_keys[node], LogPairs());
    LogPairs& pairs = inserted.first->second;
    if (inserted.second)
      pairs.basin_key = basin_keys[node];
    const float area = drainage_areas[node];
    // Written as a negated "greater than zero" so that NaN is rejected along with zero and
    // negative values, none of which has a usable logarithm.
    if (positive_only && !(area > 0 && slopes[i] > 0))
      continue;
    pairs.log_area.push_back(std::log10(area));
    pairs.log_slope.push_back(std::log10(slopes[i]));
  }
  return by_source;
}

// The bins of one channel's points by log10 area (every bin with data).
struct LogBins
{
    std::vector<float> midpoints, mean_x, median_x, sd_x, se_x, mad_x;
    std::vector<float> mean_y, min_y, q1_y, median_y, q3_y, max_y, sd_y, se_y, mad_y;
    std::vector<int> counts;

    LogBins(const LogPairs& pairs, float bin_width)
    {
      // The binning runs on construction and fills the vectors in parallel: entry b of each
      // describes bin b. The width is in log10 units, so 0.1 spans a factor of about 1.26 in area.
      bin_data(pairs.log_area, pairs.log_slope, bin_width, midpoints, mean_x, median_x, sd_x, se_x, mad_x, mean_y,
               min_y, q1_y, median_y, q3_y, max_y, sd_y, se_y, mad_y, counts, -9999.0f);
    }
};
}  // namespace

// Uses each channel node in turn as the upper end of a window and walks downstream until the
// elevation has dropped by vertical_interval. The windows therefore overlap, and a channel gives
// up to one point per node. The two output vectors are emptied first and then filled in step,
// slopes[i] belonging to midpoint_nodes[i].
void QelChiTools::get_slope_area_data(const QelFlowInfo& flow, float vertical_interval, std::vector<int>& midpoint_nodes,
                                      std::vector<float>& slopes)
{
  midpoint_nodes.clear();
  slopes.clear();
  const float half_interval = 0.5f * vertical_interval;
  // Whether `node` is a channel node of the store with the given key.
  auto on_channel = [this](int node, int key) {
    // Looked up with find, so that a node outside the store yields null and counts as off the
    // channel.
    const int* node_key = SourceKeysMap.find(node);
    return node_key != nullptr && *node_key == key;
  };
  // A node that is its own receiver marks the end of the flow path; the callers test for that.
  auto receiver_of = [&flow](int node) {
    int receiver = 0;
    flow.retrieve_receiver_information(node, receiver);
    return receiver;
  };

  for (int source : OrderedSourceNodes)
  {
    const int key = SourceKeysMap[source];
    int midpoint = 0;
    int upper = source;
    while (true)
    {
      const float upper_elevation = ElevationMap[upper];
      const float upper_distance = FlowDistanceMap[upper];
      const int next_upper = receiver_of(upper);
      // The channel ends where flow stops or where the next node carries another source key, as at
      // a junction with a different channel. A window needs at least one node below its upper end.
      if (next_upper == upper || !on_channel(next_upper, key))
        break;
      // For an interval of 20 and an upper node at 500, the levels are 490 and 480. With nodes at
      // 495, 489, 483 and 478 downstream, the midpoint is the node at 489 and the window closes at
      // 478.
      const float half_level = upper_elevation - half_interval;
      const float full_level = upper_elevation - vertical_interval;
      bool midpoint_found = false;
      bool reached_channel_end = false;
      int walker = next_upper;
      while (true)
      {
        const float walker_elevation = ElevationMap[walker];
        // The first node at or below the half level is the midpoint. This test comes before the
        // full-level test because one steep step can pass both levels; with a positive interval
        // the midpoint is then set whenever the window closes.
        if (!midpoint_found && walker_elevation <= half_level)
        {
          midpoint = walker;
          midpoint_found = true;
        }
        const bool is_lower_node = walker_elevation <= full_level;
        const int next = receiver_of(walker);
        // Worked out before the lower-node test, so the outer loop also learns of the channel end
        // when the window closes on its last node.
        reached_channel_end = next == walker || !on_channel(next, key);
        if (is_lower_node)
        {
          // Divides the real drop by the real distance, not the nominal interval. In the example
          // above the drop is 22, so over a flow distance of 110 the slope is 0.2.
          const float slope = (upper_elevation - walker_elevation) / (upper_distance - FlowDistanceMap[walker]);
          // Keeps out zero, negative and NaN slopes, so that the logarithms taken later are
          // defined.
          if (slope > 0)
          {
            midpoint_nodes.push_back(midpoint);
            slopes.push_back(slope);
          }
          break;
        }
        // The channel ran out before the full drop was reached, so this window gives no point.
        if (reached_channel_end)
          break;
        walker = next;
      }
      // Once a window has touched the channel's last node, no further upper nodes are tried and
      // the next source begins.
      if (reached_channel_end)
        break;
      // Moves the upper end by a single node, not to the window's lower end, which is what makes
      // the windows overlap.
      upper = next_upper;
    }
  }
}

// Writes one row per point, located at its midpoint node. Apart from the slope, the values are
// read from the store's maps at that node, so chi is whatever the store holds at the time of the
// call.
void QelChiTools::print_slope_area_data_to_csv(const QelFlowInfo& flow, std::vector<int>& midpoint_nodes,
                                               std::vector<float>& slopes, std::string file)
{
  qel_notice_stream() << "Opening the data file: " << file << std::endl;
  typedef const qelchi::NodeRow& R;
  const int ndv = NoDataValue;
  QelTableSchema<qelchi::NodeRow> schema;
  qelchi::add_lat_long_columns(schema, ndv);
  schema.add("chi", number_column<qelchi::NodeRow>([this](R r) { return ChiMap[r.node]; }, 5, ndv));
  schema.add("elevation", number_column<qelchi::NodeRow>([this](R r) { return ElevationMap[r.node]; }, 5, ndv));
  schema.add("flow_distance",
             number_column<qelchi::NodeRow>([this](R r) { return FlowDistanceMap[r.node]; }, 5, ndv));
  schema.add("drainage_area",
             number_column<qelchi::NodeRow>([this](R r) { return DrainageAreaMap[r.node]; }, 5, ndv));
  // The slope belongs to the point and not to the node, hence the lookup by row index; several
  // points can share a midpoint node.
  schema.add("slope", number_column<qelchi::NodeRow>([&slopes](R r) { return slopes[r.i]; }, 5, ndv));
  schema.add("source_key", [this](std::ostream& out, R r) { out << SourceKeysMap[r.node]; });
  schema.add("basin_key", [this](std::ostream& out, R r) { out << BaselevelKeysMap[r.node]; });
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  schema.write_header(out);
  // Tested after the header is written, so that an empty run still produces a table with its
  // column names.
  if (midpoint_nodes.empty())
    print_no_points_message();
  const qelchi::CellLatLong cells(grid_header());
  for (std::size_t i = 0; i < midpoint_nodes.size() && i < slopes.size(); ++i)
    schema.write_row(out, cells.node_row(flow, i, midpoint_nodes[i]));
  output.commit();
}

// Groups the points by source key, bins each channel separately and writes a row per occupied bin,
// ordered by source key. The points need not come from get_slope_area_data, as those without
// positive area and slope are dropped here.
void QelChiTools::bin_slope_area_data(const QelFlowInfo&, std::vector<int>& midpoint_nodes, std::vector<float>& slopes,
                                      float log_A_bin_width, std::string file)
{
  if (midpoint_nodes.empty())
    print_no_points_message();
  std::map<int, LogPairs> by_source =
      log_pairs_by_source(midpoint_nodes, slopes, SourceKeysMap, BaselevelKeysMap, DrainageAreaMap, true);

  // A bin b of one source's bins.
  struct Bin
  {
      int basin_key, source_key;
      const LogBins* bins;
      std::size_t b;
  };
  typedef const Bin& R;
  const int ndv = NoDataValue;
  // Takes a pointer to one of the LogBins vectors and returns the column that reads it at the
  // row's bin, so one lambda serves all the floating-point columns.
  auto statistic = [ndv](const std::vector<float> LogBins::*values) {
    return number_column<Bin>([values](R r) { return (r.bins->*values)[r.b]; }, 6, ndv);
  };
  const QelTableSchema<Bin> schema{{"basin_key", [](std::ostream& out, R r) { out << r.basin_key; }},
                                   {"source_key", [](std::ostream& out, R r) { out << r.source_key; }},
                                   {"midpoints_log_A", statistic(&LogBins::midpoints)},
                                   {"mean_log_A", statistic(&LogBins::mean_x)},
                                   {"median_log_A", statistic(&LogBins::median_x)},
                                   {"logA_stdErr", statistic(&LogBins::se_x)},
                                   {"logA_MAD", statistic(&LogBins::mad_x)},
                                   {"mean_log_S", statistic(&LogBins::mean_y)},
                                   {"median_log_S", statistic(&LogBins::median_y)},
                                   {"logS_FirstQuartile", statistic(&LogBins::q1_y)},
                                   {"logS_ThirdQuartile", statistic(&LogBins::q3_y)},
                                   {"logS_stdDev", statistic(&LogBins::sd_y)},
                                   {"n_observations", [](std::ostream& out, R r) { out << r.bins->counts[r.b]; }}};
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  schema.write_header(out);
  for (const auto& source : by_source)
  {
    const LogBins bins(source.second, log_A_bin_width);
    for (std::size_t b = 0; b < bins.counts.size(); ++b)
    {
      // Empty bins have no statistics to report and are left out of the table.
      if (bins.counts[b] < 1)
        continue;
      // Bin holds a pointer to the local bins, which is valid because the row is written before
      // the loop moves on.
      schema.write_row(out, Bin{source.second.basin_key, source.first, &bins, b});
    }
  }
  output.commit();
}

// Fits the log S - log A line repeatedly for two sets of points per basin, the main stem alone and
// the whole basin, and writes a row of statistics for both. Each iteration leaves out pairs at
// random: a retain of 0.9 gives a threshold of 0.1.
void QelChiTools::bootstrap_slope_area_data(const QelFlowInfo&, std::vector<int>& midpoint_nodes,
                                            std::vector<float>& slopes, int N_iterations, float retain,
                                            std::string file)
{
  // Minimum, quartiles, median, maximum and median absolute deviation of
  // the descriptive statistics, of the main stem and of the whole basin.
  struct Row
  {
      int basin_key;
      const std::vector<float>* main_stem;
      const std::vector<float>* all;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  QelTableSchema<Row> schema{{"basin_key", [](std::ostream& out, R r) { out << r.basin_key; }}};
  // The number is the statistic's index in the vector returned by bootstrap_linear_regression, and
  // MAD sits at 8, not directly after the maximum. A change in that vector's layout has to be
  // matched here.
  const std::pair<const char*, int> statistics[] = {{"minimum", 0}, {"first_quartile", 1}, {"median", 2},
                                                    {"third_quartile", 3}, {"maximum", 4}, {"MAD", 8}};
  // The index is copied into the lambda as k, because s no longer exists when the rows are
  // written.
  for (const auto& s : statistics)
    schema.add(std::string("MS_") + s.first,
               number_column<Row>([k = s.second](R r) { return (*r.main_stem)[std::size_t(k)]; }, 6, ndv));
  for (const auto& s : statistics)
    schema.add(std::string("All_") + s.first,
               number_column<Row>([k = s.second](R r) { return (*r.all)[std::size_t(k)]; }, 6, ndv));
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  schema.write_header(out);
  if (midpoint_nodes.empty())
    print_no_points_message();

  std::map<int, LogPairs> by_source, by_basin;
  for (std::size_t i = 0; i < midpoint_nodes.size() && i < slopes.size(); ++i)
  {
    const int node = midpoint_nodes[i];
    const float area = DrainageAreaMap[node];
    if (!(area > 0 && slopes[i] > 0))
      continue;
    const float log_area = std::log10(area), log_slope = std::log10(slopes[i]);
    // One point is added to two groups, its channel and its basin, so the basin's set includes the
    // main stem's points. The pointers stay valid because inserting into a std::map does not move
    // its elements.
    for (LogPairs* pairs : {&by_source[SourceKeysMap[node]], &by_basin[BaselevelKeysMap[node]]})
    {
      pairs->log_area.push_back(log_area);
      pairs->log_slope.push_back(log_slope);
    }
  }

  // The regression keeps a pair when a draw exceeds its threshold, so a pair
  // is retained with probability `retain` at the threshold 1 - retain.
  const float leave_out = 1.0f - retain;
  for (const auto& basin : BasinFirstSourceNodeMap)
  {
    qel_notice_stream() << "Bootstrapping, basin_key is: " << basin.first << std::endl;
    // The main stem is the channel of the basin's entry in BasinFirstSourceNodeMap. If no point
    // was gathered for it, the map's operator[] creates an empty group here.
    LogPairs& main_stem = by_source[SourceKeysMap[basin.second]];
    LogPairs& all = by_basin[basin.first];
    const std::vector<float> main_stem_stats =
        bootstrap_linear_regression(main_stem.log_area, main_stem.log_slope, N_iterations, leave_out);
    const std::vector<float> all_stats = bootstrap_linear_regression(all.log_area, all.log_slope, N_iterations, leave_out);
    schema.write_row(out, Row{basin.first, &main_stem_stats, &all_stats});
  }
  output.commit();
}

// Bins each channel, keeps the medians of the occupied bins, then fits a series of linear segments
// to the main stem of each basin found. The output has a row per main-stem bin, repeating the fit
// of the segment the bin lies on.
void QelChiTools::segment_binned_slope_area_data(const QelFlowInfo&, std::vector<int>& midpoint_nodes,
                                                 std::vector<float>& slopes, float log_A_bin_width,
                                                 int minimum_segment_length, std::string file)
{
  if (midpoint_nodes.empty())
    print_no_points_message();
  // No sign test here: the points of get_slope_area_data are all positive.
  std::map<int, LogPairs> by_source =
      log_pairs_by_source(midpoint_nodes, slopes, SourceKeysMap, BaselevelKeysMap, DrainageAreaMap, false);

  // Every bin with observations, in source-key order, and the basins met.
  struct RecordedBin
  {
      int basin_key, source_key;
      float median_x, median_y, sd_y, q1_y, q3_y;
  };
  std::vector<RecordedBin> recorded;
  std::vector<int> basins;
  for (const auto& source : by_source)
  {
    const LogBins bins(source.second, log_A_bin_width);
    for (std::size_t b = 0; b < bins.counts.size(); ++b)
    {
      if (bins.counts[b] < 1)
        continue;
      recorded.push_back({source.second.basin_key, source.first, bins.median_x[b], bins.median_y[b], bins.sd_y[b],
                          bins.q1_y[b], bins.q3_y[b]});
      // Compares with the last basin only, which is enough to avoid repeats while the sources of a
      // basin follow one another in key order.
      if (basins.empty() || basins.back() != source.second.basin_key)
        basins.push_back(source.second.basin_key);
    }
  }

  // One bin of a main stem, the segment it lies on and that segment's fit
  // (nodata when the bin has no fit).
  struct Row
  {
      int basin;
      const RecordedBin* bin;
      std::size_t segment;
      bool fitted;
      float fitted_y, gradient, intercept, R_squared, durbin_watson;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  const QelTableSchema<Row> schema{
      {"basin_key", [](std::ostream& out, R r) { out << r.basin; }},
      {"median_log_A", number_column<Row>([](R r) { return r.bin->median_x; }, 6, ndv)},
      {"median_log_S", number_column<Row>([](R r) { return r.bin->median_y; }, 6, ndv)},
      {"logS_FirstQuartile", number_column<Row>([](R r) { return r.bin->q1_y; }, 6, ndv)},
      {"logS_ThirdQuartile", number_column<Row>([](R r) { return r.bin->q3_y; }, 6, ndv)},
      {"segment_number", [](std::ostream& out, R r) { out << r.segment; }},
      {"segmented_log_S", number_column<Row>([ndv](R r) { return r.fitted ? r.fitted_y : ndv; }, 6, ndv)},
      {"segment_slope", number_column<Row>([ndv](R r) { return r.fitted ? r.gradient : ndv; }, 6, ndv)},
      {"segment_intercept", number_column<Row>([ndv](R r) { return r.fitted ? r.intercept : ndv; }, 6, ndv)},
      {"segement_R2", number_column<Row>([ndv](R r) { return r.fitted ? r.R_squared : ndv; }, 6, ndv)},
      {"segment_Durbin_Watson",
       number_column<Row>([ndv](R r) { return r.fitted ? r.durbin_watson : ndv; }, 6, ndv)}};
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  schema.write_header(out);
  for (int basin : basins)
  {
    // The main stem: the bins of the basin's first recorded source key.
    std::vector<const RecordedBin*> series;
    // The first matching bin fixes the source key, and later bins join only if they share it. As
    // recorded is in ascending key order, this picks the basin's lowest source key that has bins.
    for (const RecordedBin& bin : recorded)
      if (bin.basin_key == basin && (series.empty() || bin.source_key == series.front()->source_key))
        series.push_back(&bin);
    // Filled in the order of series, so that the index i of a fitted value is also the index of
    // its bin.
    std::vector<float> x, y, sigma_values;
    for (const RecordedBin* bin : series)
    {
      x.push_back(bin->median_x);
      y.push_back(bin->median_y);
      sigma_values.push_back(bin->sd_y);
    }
    // The medians stand for the bins in the fit, and the standard deviation of log S in each bin
    // is passed as its sigma.
    QelMostLikelyPartitionsFinder finder(minimum_segment_length, x, y);
    finder.best_fit_driver_AIC_for_linear_segments(sigma_values);
    std::vector<float> intercepts, gradients, R_squared, durbin_watson, fitted_y;
    std::vector<int> segment_lengths;
    float likelihood = 0, AIC = 0, AICc = 0;
    int n_segments = 0, n_data = 0;
    // Must follow the fit above. The one-element vector holds the single sigma value 1, and the
    // index 0 selects it.
    finder.get_data_from_best_fit_lines(0, std::vector<float>(1, 1.0f), intercepts, gradients, R_squared,
                                        durbin_watson, fitted_y, segment_lengths, likelihood, n_segments, n_data, AIC,
                                        AICc);
    std::size_t segment = 0;
    int left_in_segment = segment_lengths.empty() ? 0 : segment_lengths[0];
    for (std::size_t i = 0; i < series.size(); ++i)
    {
      // Advances when the current segment is used up. With lengths 4 and 3, bins 0 to 3 are on
      // segment 0 and bins 4 to 6 on segment 1. A loop and not a single test, so that a segment of
      // length zero is passed over; the bound keeps the number on the last segment.
      while (left_in_segment == 0 && segment + 1 < segment_lengths.size())
        left_in_segment = segment_lengths[++segment];
      --left_in_segment;
      // A bin counts as fitted only when both its segment's gradient and its own fitted value
      // exist. Otherwise the zeros set here stay unread and the columns print nodata.
      Row row{basin, series[i], segment, segment < gradients.size() && i < fitted_y.size(), 0, 0, 0, 0, 0};
      if (row.fitted)
      {
        row.fitted_y = fitted_y[i];
        row.gradient = gradients[segment];
        row.intercept = intercepts[segment];
        row.R_squared = R_squared[segment];
        row.durbin_watson = durbin_watson[segment];
      }
      schema.write_row(out, row);
    }
  }
  output.commit();
}
