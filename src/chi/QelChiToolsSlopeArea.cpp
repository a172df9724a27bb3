// Slope-area analysis along the channels of the store: gradients measured
// over a fixed vertical drop, written as they are, binned by log drainage
// area, bootstrapped into log S - log A regression slopes per basin and
// segmented along each basin's main stem.
#include "chi/QelChiTools.hpp"

#include <cmath>
#include <iostream>

#include "chi/QelChiToolsInternal.hpp"
#include "segments/QelMostLikelyPartitionsFinder.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"

using qelchi::number;

namespace
{
void print_no_points_message()
{
  std::cout << "Trying to print SA data but there doesn't seem to be any." << std::endl;
  std::cout << "Have you run the automator and gathered the sources yet?" << std::endl;
}

// Log10 area and log10 slope of the points of one channel or basin.
struct LogPairs
{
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
    auto inserted = by_source.emplace(source_keys[node], LogPairs());
    LogPairs& pairs = inserted.first->second;
    if (inserted.second)
      pairs.basin_key = basin_keys[node];
    const float area = drainage_areas[node];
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
      bin_data(pairs.log_area, pairs.log_slope, bin_width, midpoints, mean_x, median_x, sd_x, se_x, mad_x, mean_y,
               min_y, q1_y, median_y, q3_y, max_y, sd_y, se_y, mad_y, counts, -9999.0f);
    }
};
}  // namespace

void QelChiTools::get_slope_area_data(QelFlowInfo& flow, float vertical_interval, std::vector<int>& midpoint_nodes,
                                      std::vector<float>& slopes)
{
  midpoint_nodes.clear();
  slopes.clear();
  const float half_interval = 0.5f * vertical_interval;
  // Whether `node` is a channel node of the store with the given key.
  auto on_channel = [this](int node, int key) {
    const int* node_key = SourceKeysMap.find(node);
    return node_key != nullptr && *node_key == key;
  };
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
      if (next_upper == upper || !on_channel(next_upper, key))
        break;
      const float half_level = upper_elevation - half_interval;
      const float full_level = upper_elevation - vertical_interval;
      bool midpoint_found = false;
      bool reached_channel_end = false;
      int walker = next_upper;
      while (true)
      {
        const float walker_elevation = ElevationMap[walker];
        if (!midpoint_found && walker_elevation <= half_level)
        {
          midpoint = walker;
          midpoint_found = true;
        }
        const bool is_lower_node = walker_elevation <= full_level;
        const int next = receiver_of(walker);
        reached_channel_end = next == walker || !on_channel(next, key);
        if (is_lower_node)
        {
          const float slope = (upper_elevation - walker_elevation) / (upper_distance - FlowDistanceMap[walker]);
          if (slope > 0)
          {
            midpoint_nodes.push_back(midpoint);
            slopes.push_back(slope);
          }
          break;
        }
        if (reached_channel_end)
          break;
        walker = next;
      }
      if (reached_channel_end)
        break;
      upper = next_upper;
    }
  }
}

void QelChiTools::print_slope_area_data_to_csv(QelFlowInfo& flow, std::vector<int>& midpoint_nodes,
                                               std::vector<float>& slopes, std::string file)
{
  std::cout << "Opening the data file: " << file << std::endl;
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << "latitude,longitude,chi,elevation,flow_distance,drainage_area,slope,source_key,basin_key\n";
  if (midpoint_nodes.empty())
    print_no_points_message();
  const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
  for (std::size_t i = 0; i < midpoint_nodes.size() && i < slopes.size(); ++i)
  {
    const int node = midpoint_nodes[i];
    out << cells.fields_of_node(flow, node) << ","
        << number(ChiMap[node], 5, NoDataValue) << "," << number(ElevationMap[node], 5, NoDataValue) << ","
        << number(FlowDistanceMap[node], 5, NoDataValue) << "," << number(DrainageAreaMap[node], 5, NoDataValue)
        << "," << number(slopes[i], 5, NoDataValue) << "," << SourceKeysMap[node] << "," << BaselevelKeysMap[node]
        << "\n";
  }
  output.commit();
}

void QelChiTools::bin_slope_area_data(QelFlowInfo&, std::vector<int>& midpoint_nodes, std::vector<float>& slopes,
                                      float log_A_bin_width, std::string file)
{
  if (midpoint_nodes.empty())
    print_no_points_message();
  std::map<int, LogPairs> by_source =
      log_pairs_by_source(midpoint_nodes, slopes, SourceKeysMap, BaselevelKeysMap, DrainageAreaMap, true);

  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << "basin_key,source_key,midpoints_log_A,mean_log_A,median_log_A,logA_stdErr,logA_MAD,mean_log_S,"
         "median_log_S,logS_FirstQuartile,logS_ThirdQuartile,logS_stdDev,n_observations\n";
  for (const auto& source : by_source)
  {
    const LogBins bins(source.second, log_A_bin_width);
    for (std::size_t b = 0; b < bins.counts.size(); ++b)
    {
      if (bins.counts[b] < 1)
        continue;
      out << source.second.basin_key << "," << source.first << "," << number(bins.midpoints[b], 6, NoDataValue)
          << "," << number(bins.mean_x[b], 6, NoDataValue) << "," << number(bins.median_x[b], 6, NoDataValue) << ","
          << number(bins.se_x[b], 6, NoDataValue) << "," << number(bins.mad_x[b], 6, NoDataValue) << ","
          << number(bins.mean_y[b], 6, NoDataValue) << "," << number(bins.median_y[b], 6, NoDataValue) << ","
          << number(bins.q1_y[b], 6, NoDataValue) << "," << number(bins.q3_y[b], 6, NoDataValue) << ","
          << number(bins.sd_y[b], 6, NoDataValue) << "," << bins.counts[b] << "\n";
    }
  }
  output.commit();
}

void QelChiTools::bootstrap_slope_area_data(QelFlowInfo&, std::vector<int>& midpoint_nodes,
                                            std::vector<float>& slopes, int N_iterations, float retain,
                                            std::string file)
{
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << "basin_key,MS_minimum,MS_first_quartile,MS_median,MS_third_quartile,MS_maximum,MS_MAD,All_minimum,"
         "All_first_quartile,All_median,All_third_quartile,All_maximum,All_MAD\n";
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
    for (LogPairs* pairs : {&by_source[SourceKeysMap[node]], &by_basin[BaselevelKeysMap[node]]})
    {
      pairs->log_area.push_back(log_area);
      pairs->log_slope.push_back(log_slope);
    }
  }

  // The regression keeps a pair when a draw exceeds its threshold, so a pair
  // is retained with probability `retain` at the threshold 1 - retain.
  const float leave_out = 1.0f - retain;
  // Minimum, quartiles, median, maximum and median absolute deviation of
  // the descriptive statistics.
  auto write_statistics = [&out, this](const std::vector<float>& stats) {
    for (int k : {0, 1, 2, 3, 4, 8})
      out << "," << number(stats[static_cast<std::size_t>(k)], 6, NoDataValue);
  };
  for (const auto& basin : BasinFirstSourceNodeMap)
  {
    std::cout << "Bootstrapping, basin_key is: " << basin.first << std::endl;
    LogPairs& main_stem = by_source[SourceKeysMap[basin.second]];
    LogPairs& all = by_basin[basin.first];
    const std::vector<float> main_stem_stats =
        bootstrap_linear_regression(main_stem.log_area, main_stem.log_slope, N_iterations, leave_out);
    const std::vector<float> all_stats = bootstrap_linear_regression(all.log_area, all.log_slope, N_iterations, leave_out);
    out << basin.first;
    write_statistics(main_stem_stats);
    write_statistics(all_stats);
    out << "\n";
  }
  output.commit();
}

void QelChiTools::segment_binned_slope_area_data(QelFlowInfo&, std::vector<int>& midpoint_nodes,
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
      if (basins.empty() || basins.back() != source.second.basin_key)
        basins.push_back(source.second.basin_key);
    }
  }

  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << "basin_key,median_log_A,median_log_S,logS_FirstQuartile,logS_ThirdQuartile,segment_number,"
         "segmented_log_S,segment_slope,segment_intercept,segement_R2,segment_Durbin_Watson\n";
  for (int basin : basins)
  {
    // The main stem: the bins of the basin's first recorded source key.
    std::vector<const RecordedBin*> series;
    for (const RecordedBin& bin : recorded)
      if (bin.basin_key == basin && (series.empty() || bin.source_key == series.front()->source_key))
        series.push_back(&bin);
    std::vector<float> x, y, sigma_values;
    for (const RecordedBin* bin : series)
    {
      x.push_back(bin->median_x);
      y.push_back(bin->median_y);
      sigma_values.push_back(bin->sd_y);
    }
    QelMostLikelyPartitionsFinder finder(minimum_segment_length, x, y);
    finder.best_fit_driver_AIC_for_linear_segments(sigma_values);
    std::vector<float> intercepts, gradients, R_squared, durbin_watson, fitted_y;
    std::vector<int> segment_lengths;
    float likelihood = 0, AIC = 0, AICc = 0;
    int n_segments = 0, n_data = 0;
    finder.get_data_from_best_fit_lines(0, std::vector<float>(1, 1.0f), intercepts, gradients, R_squared,
                                        durbin_watson, fitted_y, segment_lengths, likelihood, n_segments, n_data, AIC,
                                        AICc);
    std::size_t segment = 0;
    int left_in_segment = segment_lengths.empty() ? 0 : segment_lengths[0];
    for (std::size_t i = 0; i < series.size(); ++i)
    {
      while (left_in_segment == 0 && segment + 1 < segment_lengths.size())
        left_in_segment = segment_lengths[++segment];
      --left_in_segment;
      const RecordedBin& bin = *series[i];
      const bool fitted = segment < gradients.size() && i < fitted_y.size();
      out << basin << "," << number(bin.median_x, 6, NoDataValue) << "," << number(bin.median_y, 6, NoDataValue)
          << "," << number(bin.q1_y, 6, NoDataValue) << "," << number(bin.q3_y, 6, NoDataValue) << ","
          << segment << "," << number(fitted ? fitted_y[i] : NoDataValue, 6, NoDataValue) << ","
          << number(fitted ? gradients[segment] : NoDataValue, 6, NoDataValue) << ","
          << number(fitted ? intercepts[segment] : NoDataValue, 6, NoDataValue) << ","
          << number(fitted ? R_squared[segment] : NoDataValue, 6, NoDataValue) << ","
          << number(fitted ? durbin_watson[segment] : NoDataValue, 6, NoDataValue) << "\n";
    }
  }
  output.commit();
}
