#include "chi/QelChiNetwork.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"

namespace
{
// The score of a fit or a combination of fits that may not be chosen.
constexpr float InvalidScore = 9999.0f;
// What a piece whose likelihood is zero adds to a log-likelihood sum.
constexpr float ZeroLikelihoodLog = -1000.0f;
constexpr float NoData = -9999.0f;

// Index of the lowest score that is a valid candidate (finite and not the
// invalid mark), the first on ties; -1 when there is none.
int index_of_lowest_score(const std::vector<float>& scores)
{
  int best = -1;
  for (std::size_t i = 0; i < scores.size(); ++i)
  {
    const float score = scores[i];
    if (!std::isfinite(score) || score == InvalidScore)
      continue;
    if (best < 0 || score < scores[static_cast<std::size_t>(best)])
      best = static_cast<int>(i);
  }
  return best;
}

float lowest_scoring_m_over_n(const std::vector<float>& scores, const std::vector<float>& m_over_n_values,
                              float start_movern)
{
  const int best = index_of_lowest_score(scores);
  return best < 0 ? start_movern : m_over_n_values[static_cast<std::size_t>(best)];
}

// Value i of an m/n series, in single precision.
float m_over_n_of_series(int i, float delta_movern, float start_movern)
{
  return static_cast<float>(i) * delta_movern + start_movern;
}

// Natural logarithm of a fit's likelihood for a combined score: the float
// logarithm where the likelihood is a normal float, the logarithm from the
// sums where it underflowed, and the penalty where it is truly zero.
float log_likelihood_term(float likelihood, double log_likelihood)
{
  if (likelihood >= FLT_MIN)
    return std::log(likelihood);
  if (std::isfinite(log_likelihood))
    return static_cast<float>(log_likelihood);
  return ZeroLikelihoodLog;
}

// The skip range that goes with a mean skip in the random thinnings.
int skip_range_for(int mean_skip) { return mean_skip == 0 ? 2 : std::abs(2 * mean_skip); }

// The skip that thins n points towards target_nodes. A profile of exactly
// target_nodes points needs no thinning.
int skip_for(std::size_t n_points, int target_nodes)
{
  if (target_nodes <= 0)
    return 0;
  const int n = static_cast<int>(n_points);
  const float ratio = static_cast<float>(n) / static_cast<float>(target_nodes);
  if (ratio >= 1.5f)
    return static_cast<int>(ratio);
  if (ratio < 1.0f)
    return 0;
  const int remainder = n % target_nodes;
  if (remainder == 0)
    return 0;
  return 1 - n / remainder;
}

// Longest piece, in nodes, that the splitting leaves whole.
int target_length(int skip, int target_nodes)
{
  if (skip > 0)
    return (skip + 1) * target_nodes;
  if (skip == 0)
    return target_nodes;
  return ((2 - skip) * target_nodes) / (1 - skip);
}

void check_target_nodes(int target_nodes)
{
  if (target_nodes < 1)
    qel_fatal("\nFATAL ERROR: QelChiNetwork: target_nodes is " + std::to_string(target_nodes) +
              "; the pieces of a channel need a target of at least one node");
}

template <typename T>
std::vector<T> reversed(const std::vector<T>& values)
{
  return std::vector<T>(values.rbegin(), values.rend());
}

template <typename T>
std::vector<T> slice(const std::vector<T>& values, int first, int last)
{
  return std::vector<T>(values.begin() + first, values.begin() + last + 1);
}

// Parses a whole token as an int or a float; false when it is not one.
bool parse_token(const std::string& token, int& value)
{
  char* end = nullptr;
  const long parsed = std::strtol(token.c_str(), &end, 10);
  if (end == token.c_str() || *end != '\0' || parsed < std::numeric_limits<int>::min() ||
      parsed > std::numeric_limits<int>::max())
    return false;
  value = static_cast<int>(parsed);
  return true;
}

bool parse_token(const std::string& token, float& value)
{
  char* end = nullptr;
  value = std::strtof(token.c_str(), &end);
  return end != token.c_str() && *end == '\0';
}
}  // namespace

// ---------------------------------------------------------------------------
// Working types of the fits
// ---------------------------------------------------------------------------

// Samples are kept in one flat list in the order they are drawn and grouped
// by position once at the end, so that each position's samples stay in that
// order without a list per position.
class QelChiNetwork::PositionSamples
{
  public:
    struct Sample
    {
        float intercept, gradient, durbin_watson, fitted;
    };

    explicit PositionSamples(std::size_t positions) : Positions(positions) {}

    std::size_t positions() const { return Positions; }
    void add(std::size_t position, const Sample& sample)
    {
      Drawn.push_back(sample);
      Where.push_back(static_cast<std::uint32_t>(position));
    }
    void group()
    {
      Offsets.assign(Positions + 1, 0);
      for (std::uint32_t position : Where)
        ++Offsets[position + 1];
      for (std::size_t p = 0; p < Positions; ++p)
        Offsets[p + 1] += Offsets[p];
      Grouped.resize(Drawn.size());
      std::vector<std::size_t> next(Offsets.begin(), Offsets.end() - 1);
      for (std::size_t i = 0; i < Drawn.size(); ++i)
        Grouped[next[Where[i]]++] = Drawn[i];
    }
    std::size_t count(std::size_t position) const { return Offsets[position + 1] - Offsets[position]; }
    const Sample* first(std::size_t position) const { return Grouped.data() + Offsets[position]; }

  private:
    std::size_t Positions;
    std::vector<Sample> Drawn;
    std::vector<std::uint32_t> Where;
    std::vector<std::size_t> Offsets;
    std::vector<Sample> Grouped;
};

struct QelChiNetwork::PieceTotals
{
    int pieces = 0;
    int segments = 0;
    int points = 0;
    float likelihood_product = 1.0f;
    float log_likelihood = 0.0f;

    void add(const SegmentFit& fit)
    {
      ++pieces;
      // Counts are accumulated as floats and truncated after every addition.
      segments = static_cast<int>(static_cast<float>(segments) + static_cast<float>(fit.n_segments));
      points = static_cast<int>(static_cast<float>(points) + static_cast<float>(fit.n_data_points));
      likelihood_product = likelihood_product * fit.likelihood;
      log_likelihood += log_likelihood_term(fit.likelihood, fit.log_likelihood);
    }

    // 4K - 2 ln L plus the small-sample correction 2K(K + 1) / (N - K - 1)
    // in integers; with no degree of freedom left there is no valid score.
    float AICc() const
    {
      if (pieces == 0)
        return 0.0f;
      const std::int64_t K = segments;
      const std::int64_t degrees_of_freedom = static_cast<std::int64_t>(points) - K - 1;
      if (degrees_of_freedom <= 0)
        return InvalidScore;
      const std::int64_t correction = (2 * K * (K + 1)) / degrees_of_freedom;
      return (4.0f * static_cast<float>(K) - 2.0f * log_likelihood) + static_cast<float>(correction);
    }
};

double QelChiNetwork::table_value(double value) const
{
  return std::isfinite(value) ? value : static_cast<double>(NoDataValue);
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void QelChiNetwork::create(QelFlowInfo& flow_info, int source_node, int outlet_node, QelRaster& elevation,
                           QelRaster& flow_distance, QelRaster& drainage_area, QelRaster& chi)
{
  trace_channel(flow_info, source_node, outlet_node, elevation, flow_distance, drainage_area, &chi);
}

void QelChiNetwork::create(QelFlowInfo& flow_info, int source_node, int outlet_node, QelRaster& elevation,
                           QelRaster& flow_distance, QelRaster& drainage_area)
{
  trace_channel(flow_info, source_node, outlet_node, elevation, flow_distance, drainage_area, nullptr);
}

void QelChiNetwork::trace_channel(QelFlowInfo& flow_info, int source_node, int outlet_node, QelRaster& elevation,
                                  QelRaster& flow_distance, QelRaster& drainage_area, QelRaster* chi)
{
  const QelRaster* rasters[] = {&elevation, &flow_distance, &drainage_area, chi};
  for (const QelRaster* raster : rasters)
    if (raster && (raster->get_NRows() != flow_info.get_NRows() || raster->get_NCols() != flow_info.get_NCols()))
      qel_fatal("\nFATAL ERROR: QelChiNetwork: a raster of " + std::to_string(raster->get_NRows()) + " x " +
                std::to_string(raster->get_NCols()) + " cells was given with a flow network of " +
                std::to_string(flow_info.get_NRows()) + " x " + std::to_string(flow_info.get_NCols()) + " cells");
  NRows = flow_info.get_NRows();
  NCols = flow_info.get_NCols();
  XMinimum = flow_info.get_XMinimum();
  YMinimum = flow_info.get_YMinimum();
  DataResolution = flow_info.get_DataResolution();
  NoDataValue = flow_info.get_NoDataValue();

  std::vector<int> nodes, rows, cols;
  std::vector<float> elevation_values, distance_values, area_values, chi_values;
  auto append = [&](int node, int row, int col) {
    nodes.push_back(node);
    rows.push_back(row);
    cols.push_back(col);
    elevation_values.push_back(elevation.get_data_element(row, col));
    distance_values.push_back(flow_distance.get_data_element(row, col));
    area_values.push_back(drainage_area.get_data_element(row, col));
    chi_values.push_back(chi ? chi->get_data_element(row, col) : 0.0f);
  };

  int node = source_node, row = 0, col = 0;
  flow_info.retrieve_current_row_and_col(node, row, col);
  append(node, row, col);
  while (node != outlet_node)
  {
    int receiver = 0, receiver_row = 0, receiver_col = 0;
    flow_info.retrieve_receiver_information(node, receiver, receiver_row, receiver_col);
    if (receiver == node)
    {
      // The outlet is not below the source: the channel ends here.
      std::cout << "Making a chi network, but you reached a base level node before expected." << std::endl;
      std::cout << "You need to make sure you've got the right source and outlet nodes." << std::endl;
      break;
    }
    append(receiver, receiver_row, receiver_col);
    node = receiver;
  }

  node_indices.push_back(nodes);
  row_indices.push_back(rows);
  col_indices.push_back(cols);
  elevations.push_back(elevation_values);
  flow_distances.push_back(distance_values);
  drainage_areas.push_back(area_values);
  chis.push_back(chi_values);
  node_on_receiver_channel.push_back(outlet_node);
  receiver_channel.push_back(0);
  recalculate_chi = (chi == nullptr);
}

void QelChiNetwork::create(std::string channel_file_name)
{
  std::ifstream in(channel_file_name);
  if (!in.is_open())
    qel_fatal("\nFATAL ERROR: the channel network file \"" + channel_file_name + "\" doesn't exist");
  const std::string file_description = "the channel network file \"" + channel_file_name + "\"";

  int rows = 0, cols = 0, nodata = 0;
  float xmin = 0.0f, ymin = 0.0f, cellsize = 0.0f;
  std::vector<int> nodes, node_rows, node_cols;
  std::vector<float> distance_values, elevation_values, area_values;
  int current_channel = 0, current_receiver = 0, current_node_on_receiver = 0;
  bool first_record = true;
  auto append_channel = [&]() {
    if (nodes.empty())
      return;
    node_indices.push_back(nodes);
    row_indices.push_back(node_rows);
    col_indices.push_back(node_cols);
    elevations.push_back(elevation_values);
    flow_distances.push_back(distance_values);
    drainage_areas.push_back(area_values);
    chis.push_back(std::vector<float>(nodes.size(), 0.0f));
    node_on_receiver_channel.push_back(current_node_on_receiver);
    receiver_channel.push_back(current_receiver);
    nodes.clear();
    node_rows.clear();
    node_cols.clear();
    distance_values.clear();
    elevation_values.clear();
    area_values.clear();
  };
  auto add_record = [&](const std::vector<std::string>& fields, int line_number) {
    int integers[6];
    float reals[3];
    bool readable = true;
    for (int i = 0; i < 6; ++i)
      readable = readable && parse_token(fields[static_cast<std::size_t>(i)], integers[i]);
    for (int i = 0; i < 3; ++i)
      readable = readable && parse_token(fields[static_cast<std::size_t>(6 + i)], reals[i]);
    if (!readable)
      qel_fatal("\nFATAL ERROR: " + file_description + " has an unreadable value on line " +
                std::to_string(line_number));
    const int channel = integers[0];
    if (first_record)
    {
      // A file whose first channel is not 0 would start with a channel
      // without nodes, and its receiver numbers would not match.
      if (channel != 0)
        qel_fatal("\nFATAL ERROR: " + file_description + " does not start with channel 0");
      current_receiver = integers[1];
      current_node_on_receiver = integers[2];
      first_record = false;
    }
    else if (channel != current_channel)
    {
      append_channel();
      current_channel = channel;
      current_receiver = integers[1];
      current_node_on_receiver = integers[2];
    }
    nodes.push_back(integers[3]);
    node_rows.push_back(integers[4]);
    node_cols.push_back(integers[5]);
    distance_values.push_back(reals[0]);
    elevation_values.push_back(reals[1]);
    area_values.push_back(reals[2]);
  };

  // Six header values, then records of nine values, whatever the line breaks.
  std::vector<std::string> header, fields;
  std::string line, token;
  int line_number = 0;
  bool header_read = false;
  while (std::getline(in, line))
  {
    ++line_number;
    std::istringstream words(line);
    while (words >> token)
    {
      if (!header_read)
      {
        header.push_back(token);
        if (header.size() < 6)
          continue;
        if (!parse_token(header[0], rows) || !parse_token(header[1], cols) || !parse_token(header[2], xmin) ||
            !parse_token(header[3], ymin) || !parse_token(header[4], cellsize) || !parse_token(header[5], nodata))
          qel_fatal("\nFATAL ERROR: " + file_description + " has no readable header of six values");
        NRows = rows;
        NCols = cols;
        XMinimum = xmin;
        YMinimum = ymin;
        DataResolution = cellsize;
        NoDataValue = nodata;
        header_read = true;
        continue;
      }
      fields.push_back(token);
      if (fields.size() == 9)
      {
        add_record(fields, line_number);
        fields.clear();
      }
    }
  }
  if (!header_read)
    qel_fatal("\nFATAL ERROR: " + file_description + " has no readable header of six values");
  if (!fields.empty())
    qel_fatal("\nFATAL ERROR: " + file_description + " ends with an incomplete node line");
  append_channel();
  recalculate_chi = true;
}

// ---------------------------------------------------------------------------
// Chi, extension, length test and grids
// ---------------------------------------------------------------------------

void QelChiNetwork::calculate_chi(float A_0_value, float m_over_n_value)
{
  const std::size_t n_channels = elevations.size();
  chis.resize(n_channels);
  for (std::size_t i = 0; i < n_channels; ++i)
  {
    const int receiver = receiver_channel[i];
    if (receiver > static_cast<int>(i) || receiver < 0)
      qel_fatal("contributing channel has not been calcualted: improper channel ordering");
    const std::vector<float>& area = drainage_areas[i];
    const std::vector<float>& distance = flow_distances[i];
    std::vector<float> chi(elevations[i].size(), 0.0f);
    if (!chi.empty() && receiver != static_cast<int>(i))
    {
      const int junction = node_on_receiver_channel[i];
      const std::vector<float>& receiver_chi = chis[static_cast<std::size_t>(receiver)];
      if (junction < 0 || static_cast<std::size_t>(junction) >= receiver_chi.size())
        qel_fatal("\nFATAL ERROR: QelChiNetwork: channel " + std::to_string(i) + " joins channel " +
                  std::to_string(receiver) + " at position " + std::to_string(junction) +
                  ", which that channel does not have");
      chi.back() = receiver_chi[static_cast<std::size_t>(junction)];
    }
    for (std::size_t j = chi.size(); j-- > 1;)
    {
      const std::size_t upstream = j - 1;
      chi[upstream] =
          chi[j] + std::pow(A_0_value / area[upstream], m_over_n_value) * (distance[upstream] - distance[j]);
    }
    chis[i] = chi;
  }
}

void QelChiNetwork::extend_tributaries_to_outlet()
{
  const std::size_t n_channels = elevations.size();
  if (n_channels < 2)
    return;
  for (std::size_t d = 1; d < n_channels; ++d)
  {
    const int receiver = receiver_channel[d];
    if (receiver == static_cast<int>(d))
      continue;
    if (receiver < 0 || receiver > static_cast<int>(d))
      qel_fatal("contributing channel has not been calcualted: improper channel ordering");
    const std::size_t r = static_cast<std::size_t>(receiver);
    const int junction = node_on_receiver_channel[d];
    if (junction < 0 || static_cast<std::size_t>(junction) >= elevations[r].size())
      qel_fatal("\nFATAL ERROR: QelChiNetwork: channel " + std::to_string(d) + " joins channel " +
                std::to_string(receiver) + " at position " + std::to_string(junction) +
                ", which that channel does not have");
    const std::ptrdiff_t below = junction + 1;
    auto extend = [below, d, r](auto& per_node) {
      per_node[d].insert(per_node[d].end(), per_node[r].begin() + below, per_node[r].end());
    };
    extend(node_indices);
    extend(row_indices);
    extend(col_indices);
    extend(elevations);
    extend(flow_distances);
    extend(drainage_areas);
    extend(chis);
    node_on_receiver_channel[d] = static_cast<int>(node_indices[d].size()) - 1;
    receiver_channel[d] = static_cast<int>(d);
  }
}

void QelChiNetwork::is_channel_long_enough_test(int minimum_segment_length, int N)
{
  std::vector<int> long_enough;
  std::vector<int> kept;
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    QelMostLikelyPartitionsFinder finder(minimum_segment_length, reversed(chis[c]), reversed(elevations[c]));
    finder.thin_data_skip(N, kept);
    const std::size_t needed = 3 * static_cast<std::size_t>(std::max(minimum_segment_length, 0));
    long_enough.push_back(finder.get_x_data().size() >= needed ? 1 : 0);
  }
  is_channel_long_enough = long_enough;
}

TNT::Array2D<float> QelChiNetwork::data_to_array(int data_type)
{
  const std::vector<std::vector<float>>* statistics[] = {&m_mean,  &m_st_dev,  &m_std_err, &b_mean,
                                                         &b_st_dev, &b_std_err, &DW_mean,  &DW_st_dev,
                                                         &DW_std_err, &fitted_elev_mean, &fitted_elev_st_dev,
                                                         &fitted_elev_std_err};
  const std::vector<std::vector<float>>* quantity = &elevations;
  if (data_type == 2)
  {
    quantity = &chis;
    if (chis.size() != elevations.size())
    {
      std::cout << "QelChiNetwork::data_to_array; you need to calculate chi! Raster will have elevations."
                << std::endl;
      quantity = &elevations;
    }
  }
  else if (data_type >= 3 && data_type <= 14)
  {
    quantity = statistics[data_type - 3];
    if (quantity->size() != elevations.size())
    {
      std::cout << "QelChiNetwork::data_to_array; something is wrong, the channels are the wrong length. Printing "
                   "elevations"
                << std::endl;
      quantity = &elevations;
    }
  }

  TNT::Array2D<float> grid(std::max(NRows, 0), std::max(NCols, 0), static_cast<float>(NoDataValue));
  const bool only_long_enough = is_channel_long_enough.size() == quantity->size();
  bool warned = false;
  // Downstream channels last, so that where channels share a cell the lower
  // channel number's value stays.
  for (std::size_t c = quantity->size(); c-- > 0;)
  {
    if (only_long_enough && is_channel_long_enough[c] != 1)
      continue;
    const std::vector<float>& values = (*quantity)[c];
    for (std::size_t i = 0; i < values.size() && i < row_indices[c].size(); ++i)
    {
      const int row = row_indices[c][i], col = col_indices[c][i];
      if (row < 0 || row >= NRows || col < 0 || col >= NCols)
      {
        if (!warned)
          std::cout << "WARNING: QelChiNetwork::data_to_array: nodes outside the " << NRows << " x " << NCols
                    << " grid are skipped" << std::endl;
        warned = true;
        continue;
      }
      grid[row][col] = static_cast<float>(table_value(values[i]));
    }
  }
  return grid;
}

// ---------------------------------------------------------------------------
// Reports and slope-area extraction
// ---------------------------------------------------------------------------

void QelChiNetwork::write_node_line(std::ostream& out, int channel, int node, bool fitted) const
{
  const std::size_t c = static_cast<std::size_t>(channel), i = static_cast<std::size_t>(node);
  const char* separator = " ";
  out << channel << separator << receiver_channel[c] << separator << node_on_receiver_channel[c] << separator
      << node_indices[c][i] << separator << row_indices[c][i] << separator << col_indices[c][i] << separator
      << table_value(flow_distances[c][i]) << separator << table_value(chis[c][i]) << separator
      << table_value(elevations[c][i]) << separator << table_value(drainage_areas[c][i]);
  if (!fitted)
  {
    out << "\n";
    return;
  }
  // The fitted form ends every value, the last one too, with a blank.
  out << separator << n_data_points[c][i];
  for (const auto* statistic : {&m_mean, &m_st_dev, &m_std_err, &b_mean, &b_st_dev, &b_std_err, &DW_mean,
                                &DW_st_dev, &DW_std_err, &fitted_elev_mean, &fitted_elev_st_dev,
                                &fitted_elev_std_err})
    out << separator << table_value((*statistic)[c][i]);
  out << " \n";
}

bool QelChiNetwork::statistics_fit_channels() const
{
  const std::vector<std::vector<float>>* statistics[] = {&m_mean,   &m_st_dev,  &m_std_err,        &b_mean,
                                                         &b_st_dev, &b_std_err, &fitted_elev_mean, &fitted_elev_st_dev,
                                                         &fitted_elev_std_err, &DW_mean, &DW_st_dev, &DW_std_err};
  if (b_mean.size() != chis.size() || n_data_points.size() != chis.size())
    return false;
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    const std::size_t nodes = node_indices[c].size();
    if (n_data_points[c].size() != nodes)
      return false;
    for (const auto* statistic : statistics)
      if (statistic->size() != chis.size() || (*statistic)[c].size() != nodes)
        return false;
  }
  return true;
}

void QelChiNetwork::print_channel_details_to_screen(int channel)
{
  const int n_channels = static_cast<int>(elevations.size());
  if (n_channels == 0)
    return;
  if (channel >= n_channels || channel < 0)
  {
    std::cout << "Channel number is in reference to a channel that doesn't exist" << std::endl;
    std::cout << " using the last possible channel " << std::endl;
    channel = n_channels - 1;
  }
  for (std::size_t i = 0; i < node_indices[static_cast<std::size_t>(channel)].size(); ++i)
    write_node_line(std::cout, channel, static_cast<int>(i), false);
  std::cout.flush();
}

void QelChiNetwork::print_channel_details_to_file(std::string file_name, float A_0_value, float m_over_n_value)
{
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << A_0_value << " " << m_over_n_value << "\n";
  for (std::size_t c = 0; c < chis.size(); ++c)
    for (std::size_t i = 0; i < node_indices[c].size(); ++i)
      write_node_line(out, static_cast<int>(c), static_cast<int>(i), false);
  file.commit();
}

void QelChiNetwork::print_channel_details_to_file_full_fitted(std::string file_name)
{
  if (recalculate_chi)
    calculate_chi(A_0, m_over_n);
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << A_0 << " " << m_over_n << "\n";
  if (!statistics_fit_channels())
    std::cout << "QelChiNetwork Line 276 you don't seem to have run the monte carlo fitting routine" << std::endl;
  else
    for (std::size_t c = 0; c < chis.size(); ++c)
      for (std::size_t i = 0; i < node_indices[c].size(); ++i)
        write_node_line(out, static_cast<int>(c), static_cast<int>(i), true);
  file.commit();
}

void QelChiNetwork::print_channel_details_to_file_full_fitted(std::string file_name, int target_nodes,
                                                              int minimum_segment_length)
{
  if (recalculate_chi)
    calculate_chi(A_0, m_over_n);
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << A_0 << " " << m_over_n << "\n";
  if (!statistics_fit_channels())
    std::cout << "QelChiNetwork Line 276 you don't seem to have run the monte carlo fitting routine" << std::endl;
  else
  {
    const int skip = calculate_skip(target_nodes);
    is_channel_long_enough_test(minimum_segment_length, skip);
    for (std::size_t c = 0; c < chis.size(); ++c)
      if (is_channel_long_enough[c] == 1)
        for (std::size_t i = 0; i < node_indices[c].size(); ++i)
          write_node_line(out, static_cast<int>(c), static_cast<int>(i), true);
  }
  file.commit();
}

void QelChiNetwork::print_channel_details_to_file_full_fitted_for_ArcMap(std::string file_name)
{
  const std::string table_name = qel_without_extension(file_name) + "_for_Arc.csv";
  std::cout << "the Arc tree filename is: " << table_name << std::endl;
  if (recalculate_chi)
    calculate_chi(A_0, m_over_n);
  QelOutputFile file(table_name);
  std::ostream& out = file.stream();
  out << std::setprecision(10);
  out << "id,x,y,channel_number,receiver_channel,node_on_reciever_channel,"
      << "node,row,column,flow_distance,chi,elevation,drainage_area,n_data_points,"
      << "m_mean,m_st_dev,m_std_err,b_mean,b_st_dev,b_std_err,"
      << "DW_mean,DW_st_dev,DW_std_err,fitted_elev_mean,fitted_elev_st_dev,fitted_elev_std_err\n";
  if (!statistics_fit_channels())
    std::cout << "QelChiNetwork Line 276 you don't seem to have run the monte carlo fitting routine" << std::endl;
  else
  {
    const double half_cell = 0.5 * static_cast<double>(DataResolution);
    // A nudge of 0.0001 cell keeps the points off the cell edges.
    const double nudge = 0.0001 * static_cast<double>(DataResolution);
    long id = 0;
    for (std::size_t c = 0; c < chis.size(); ++c)
      for (std::size_t i = 0; i < node_indices[c].size(); ++i)
      {
        const float corner_x = static_cast<float>(col_indices[c][i]) * DataResolution + XMinimum;
        const float corner_y = static_cast<float>(NRows - row_indices[c][i]) * DataResolution + YMinimum;
        const double x = static_cast<double>(corner_x) + half_cell + nudge;
        const double y = static_cast<double>(corner_y) - half_cell + nudge;
        out << ++id << "," << x << "," << y << "," << c << "," << receiver_channel[c] << ","
            << node_on_receiver_channel[c] << "," << node_indices[c][i] << "," << row_indices[c][i] << ","
            << col_indices[c][i] << "," << table_value(flow_distances[c][i]) << "," << table_value(chis[c][i]) << ","
            << table_value(elevations[c][i]) << "," << table_value(drainage_areas[c][i]) << ","
            << n_data_points[c][i];
        for (const auto* statistic : {&m_mean, &m_st_dev, &m_std_err, &b_mean, &b_st_dev, &b_std_err, &DW_mean,
                                      &DW_st_dev, &DW_std_err, &fitted_elev_mean, &fitted_elev_st_dev,
                                      &fitted_elev_std_err})
          out << "," << table_value((*statistic)[c][i]);
        out << "\n";
      }
  }
  file.commit();
}

namespace
{
double finite_or(double value, double nodata) { return std::isfinite(value) ? value : nodata; }

// Slope-area samples over intervals along every channel: from each start node
// the walk downstream takes the first node past half the interval as the
// middle and the first node past the whole interval as the end, the interval
// measured in elevation (vertical) or flow distance (horizontal), both of
// which fall downstream. The middle node's values carry over from one start
// to the next until a new middle node is found (-9999 before the first).
void write_slope_area_intervals(const QelChiNetwork& network, bool vertical, float interval,
                                float area_change_threshold, const std::string& file_name)
{
  const auto& elevations = network.get_elevations();
  const auto& distances = network.get_flow_distances();
  const auto& areas = network.get_drainage_areas();
  const auto& rows = network.get_row_indices();
  const auto& cols = network.get_col_indices();
  const double nodata = network.get_NoDataValue();
  std::cout << "n channels is: " << elevations.size() << std::endl;
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  int middle_row = -9999, middle_col = -9999;
  float middle_z = NoData, middle_d = NoData, middle_A = NoData;
  for (std::size_t c = 0; c < elevations.size(); ++c)
  {
    const std::vector<float>& z = elevations[c];
    const std::vector<float>& d = distances[c];
    const std::vector<float>& A = areas[c];
    const std::vector<float>& measure = vertical ? z : d;
    const std::size_t n = z.size();
    for (std::size_t i = 0; i < n; ++i)
    {
      std::size_t end = n;
      bool middle_found = false;
      for (std::size_t j = i + 1; j < n; ++j)
      {
        if (!middle_found && measure[j] <= measure[i] - 0.5f * interval)
        {
          middle_row = rows[c][j];
          middle_col = cols[c][j];
          middle_z = z[j];
          middle_d = d[j];
          middle_A = A[j];
          middle_found = true;
        }
        if (measure[j] <= measure[i] - interval)
        {
          end = j;
          break;
        }
      }
      // No end node: the rest of the channel is shorter than the interval.
      if (end == n)
        break;
      float slope = (z[i] - z[end]) / (d[i] - d[end]);
      if (slope <= 0.0f)
        slope = 1e-10f;
      if (!(area_change_threshold > (A[end] - A[i]) / middle_A))
        continue;
      const double values[] = {static_cast<double>(z[i]), middle_z, z[end], d[i], middle_d, d[end], A[i], middle_A,
                               A[end], slope, std::log10(middle_A), std::log10(slope)};
      out << c << " " << rows[c][i] << " " << middle_row << " " << rows[c][end] << " " << cols[c][i] << " "
          << middle_col << " " << cols[c][end];
      for (double value : values)
        out << " " << finite_or(static_cast<float>(value), nodata);
      out << "\n";
    }
  }
  file.commit();
}
}  // namespace

void QelChiNetwork::slope_area_extraction_vertical_intervals(float interval, float area_change_threshold,
                                                             std::string file_name)
{
  write_slope_area_intervals(*this, true, interval, area_change_threshold, file_name);
}

void QelChiNetwork::slope_area_extraction_horizontal_intervals(float interval, float area_change_threshold,
                                                               std::string file_name)
{
  write_slope_area_intervals(*this, false, interval, area_change_threshold, file_name);
}

TNT::Array2D<float> QelChiNetwork::calculate_channel_heads(int minimum_length)
{
  TNT::Array2D<float> grid(std::max(NRows, 0), std::max(NCols, 0), static_cast<float>(NoDataValue));
  const int m = minimum_length;
  std::vector<float> hill_x, hill_y, channel_x, channel_y, residuals;
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    const std::vector<float>& chi = chis[c];
    const std::vector<float>& z = elevations[c];
    const int n = static_cast<int>(chi.size());
    std::cout << "end node: " << n << std::endl;
    float best_score = 0.0f;
    float channel_gradient = 0.0f, channel_intercept = 0.0f, hill_gradient = 0.0f, hill_intercept = 0.0f;
    float head_chi = 0.0f, head_elevation = 0.0f;
    bool head_found = false;
    if (m >= 1 && m <= n - m)
      for (int i = m; i <= n - m; ++i)
      {
        hill_x.assign(chi.begin(), chi.begin() + i);
        hill_y.assign(z.begin(), z.begin() + i);
        const std::vector<float> hill = simple_linear_regression(hill_x, hill_y, residuals);
        if (hill.size() < 4)
          continue;
        // Channel parts that would run past the last node have no data.
        for (int j = std::min(n - m, n - i); j >= m; --j)
        {
          channel_x.assign(chi.begin() + i, chi.begin() + i + j);
          channel_y.assign(z.begin() + i, z.begin() + i + j);
          const std::vector<float> channel = simple_linear_regression(channel_x, channel_y, residuals);
          if (channel.size() < 4)
            continue;
          const float score = channel[2] - 0.5f * (hill[3] - 2.0f);
          if (score > best_score)
          {
            best_score = score;
            channel_gradient = channel[0];
            channel_intercept = channel[1];
            hill_gradient = hill[0];
            hill_intercept = hill[1];
            head_chi = chi[static_cast<std::size_t>(i)];
            head_elevation = z[static_cast<std::size_t>(i)];
            head_found = true;
          }
        }
      }
    std::cout << "channel gradient " << channel_gradient << " channel intercept " << channel_intercept
              << " hill gradient " << hill_gradient << " hill intercept " << hill_intercept << std::endl;
    // A channel too short for any pair of parts has no head to mark.
    if (head_found)
      for (int i = 0; i < n; ++i)
      {
        const int row = row_indices[c][static_cast<std::size_t>(i)], col = col_indices[c][static_cast<std::size_t>(i)];
        if (z[static_cast<std::size_t>(i)] == head_elevation && row >= 0 && row < NRows && col >= 0 && col < NCols)
          grid[row][col] = 1.0f;
      }
    std::cout << "Chi of channel head: " << head_chi << " Elevation of channel head: " << head_elevation << std::endl;
  }
  return grid;
}

int QelChiNetwork::calculate_skip(int target_nodes)
{
  return skip_for(chis.empty() ? 0 : chis[0].size(), target_nodes);
}

int QelChiNetwork::calculate_skip(int target_nodes, std::vector<float>& data)
{
  return skip_for(data.size(), target_nodes);
}

int QelChiNetwork::calculate_skip(int target_nodes, int channel)
{
  const bool exists = channel >= 0 && static_cast<std::size_t>(channel) < elevations.size() &&
                      static_cast<std::size_t>(channel) < chis.size();
  if (exists)
    return skip_for(chis[static_cast<std::size_t>(channel)].size(), target_nodes);
  return calculate_skip(target_nodes);
}

float QelChiNetwork::calculate_optimal_chi_spacing(int target_nodes)
{
  if (chis.empty() || chis[0].empty() || target_nodes == 0)
    return 0.0f;
  return (chis[0].front() - chis[0].back()) / static_cast<float>(target_nodes);
}

// ---------------------------------------------------------------------------
// One-channel fits
// ---------------------------------------------------------------------------

void QelChiNetwork::check_channel(int channel) const
{
  if (channel < 0 || static_cast<std::size_t>(channel) >= chis.size() ||
      static_cast<std::size_t>(channel) >= elevations.size())
    qel_fatal("\nFATAL ERROR: QelChiNetwork: channel " + std::to_string(channel) + " does not exist; the network has " +
              std::to_string(elevations.size()) + " channels");
}

void QelChiNetwork::reversed_profile(int channel, std::vector<float>& reverse_chi,
                                     std::vector<float>& reverse_elevation) const
{
  check_channel(channel);
  reverse_chi = reversed(chis[static_cast<std::size_t>(channel)]);
  reverse_elevation = reversed(elevations[static_cast<std::size_t>(channel)]);
}

QelChiNetwork::SegmentFit QelChiNetwork::fit_profile(const std::vector<float>& x, const std::vector<float>& y,
                                                      int minimum_segment_length, float sigma,
                                                      const Thinning& thinning) const
{
  SegmentFit fit;
  QelMostLikelyPartitionsFinder finder(minimum_segment_length, x, y);
  switch (thinning.kind)
  {
    case Thinning::Skip:
      finder.thin_data_skip(thinning.skip, fit.kept_positions);
      break;
    case Thinning::ChiSpacing:
      finder.thin_data_target_dx_preserve_data(thinning.dchi, fit.kept_positions);
      break;
    case Thinning::MonteCarloSkip:
      finder.thin_data_monte_carlo_skip(thinning.skip, thinning.skip_range, fit.kept_positions);
      break;
    case Thinning::MonteCarloChiSpacing:
      finder.thin_data_monte_carlo_dchi(thinning.dchi, thinning.dchi_variation, fit.kept_positions);
      break;
  }
  const std::vector<float> sigmas{sigma};
  finder.best_fit_driver_AIC_for_linear_segments(sigmas);
  finder.get_data_from_best_fit_lines(0, sigmas, fit.intercepts, fit.gradients, fit.R_squared, fit.durbin_watson,
                                      fit.fitted_elevation, fit.segment_lengths, fit.likelihood, fit.n_segments,
                                      fit.n_data_points, fit.AIC, fit.AICc);
  fit.log_likelihood = finder.get_log_likelihood_of_best_fit(0, sigmas);
  fit.thinned_chi = finder.get_x_data();
  fit.thinned_elevation = finder.get_y_data();
  return fit;
}

QelChiNetwork::SegmentFit QelChiNetwork::fit_channel(int channel, int minimum_segment_length, float sigma,
                                                      const Thinning& thinning) const
{
  std::vector<float> reverse_chi, reverse_elevation;
  reversed_profile(channel, reverse_chi, reverse_elevation);
  return fit_profile(reverse_chi, reverse_elevation, minimum_segment_length, sigma, thinning);
}

void QelChiNetwork::unpack_fit(const SegmentFit& fit, std::vector<float>& intercepts, std::vector<float>& gradients,
                               std::vector<float>& R_squared, std::vector<float>& durbin_watson,
                               std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation,
                               std::vector<float>& fitted_elevation, std::vector<int>* kept_positions,
                               std::vector<int>& segment_lengths, float& likelihood, int& n_segments,
                               int& n_data_points, float& AIC, float& AICc)
{
  intercepts = fit.intercepts;
  gradients = fit.gradients;
  R_squared = fit.R_squared;
  durbin_watson = fit.durbin_watson;
  thinned_chi = fit.thinned_chi;
  thinned_elevation = fit.thinned_elevation;
  fitted_elevation = fit.fitted_elevation;
  if (kept_positions)
    *kept_positions = fit.kept_positions;
  segment_lengths = fit.segment_lengths;
  likelihood = fit.likelihood;
  n_segments = fit.n_segments;
  n_data_points = fit.n_data_points;
  AIC = fit.AIC;
  AICc = fit.AICc;
}

void QelChiNetwork::find_most_likeley_segments(int channel, int minimum_segment_length, float sigma, int N,
                                               std::vector<float>& intercepts, std::vector<float>& gradients,
                                               std::vector<float>& R_squared, std::vector<float>& durbin_watson,
                                               std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation,
                                               std::vector<float>& fitted_elevation, std::vector<int>&,
                                               std::vector<int>& segment_lengths, float& likelihood, int& n_segments,
                                               int& n_data_points, float& AIC, float& AICc)
{
  Thinning thinning;
  thinning.kind = Thinning::Skip;
  thinning.skip = N;
  // This form leaves the kept positions as the caller passed them.
  unpack_fit(fit_channel(channel, minimum_segment_length, sigma, thinning), intercepts, gradients, R_squared,
             durbin_watson, thinned_chi, thinned_elevation, fitted_elevation, nullptr, segment_lengths, likelihood,
             n_segments, n_data_points, AIC, AICc);
}

void QelChiNetwork::find_most_likeley_segments_dchi(int channel, int minimum_segment_length, float sigma, float dchi,
                                                    std::vector<float>& intercepts, std::vector<float>& gradients,
                                                    std::vector<float>& R_squared, std::vector<float>& durbin_watson,
                                                    std::vector<float>& thinned_chi,
                                                    std::vector<float>& thinned_elevation,
                                                    std::vector<float>& fitted_elevation,
                                                    std::vector<int>& kept_positions,
                                                    std::vector<int>& segment_lengths, float& likelihood,
                                                    int& n_segments, int& n_data_points, float& AIC, float& AICc)
{
  Thinning thinning;
  thinning.kind = Thinning::ChiSpacing;
  thinning.dchi = dchi;
  unpack_fit(fit_channel(channel, minimum_segment_length, sigma, thinning), intercepts, gradients, R_squared,
             durbin_watson, thinned_chi, thinned_elevation, fitted_elevation, &kept_positions, segment_lengths,
             likelihood, n_segments, n_data_points, AIC, AICc);
}

void QelChiNetwork::find_most_likeley_segments_monte_carlo(
    int channel, int minimum_segment_length, float sigma, int mean_skip, int skip_range, std::vector<float>& intercepts,
    std::vector<float>& gradients, std::vector<float>& R_squared, std::vector<float>& durbin_watson,
    std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation, std::vector<float>& fitted_elevation,
    std::vector<int>& kept_positions, std::vector<int>& segment_lengths, float& likelihood, int& n_segments,
    int& n_data_points, float& AIC, float& AICc)
{
  Thinning thinning;
  thinning.kind = Thinning::MonteCarloSkip;
  thinning.skip = mean_skip;
  thinning.skip_range = skip_range;
  unpack_fit(fit_channel(channel, minimum_segment_length, sigma, thinning), intercepts, gradients, R_squared,
             durbin_watson, thinned_chi, thinned_elevation, fitted_elevation, &kept_positions, segment_lengths,
             likelihood, n_segments, n_data_points, AIC, AICc);
}

void QelChiNetwork::find_most_likeley_segments_monte_carlo_dchi(
    int channel, int minimum_segment_length, float sigma, float mean_dchi, float dchi_variation,
    std::vector<float>& intercepts, std::vector<float>& gradients, std::vector<float>& R_squared,
    std::vector<float>& durbin_watson, std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation,
    std::vector<float>& fitted_elevation, std::vector<int>& kept_positions, std::vector<int>& segment_lengths,
    float& likelihood, int& n_segments, int& n_data_points, float& AIC, float& AICc)
{
  Thinning thinning;
  thinning.kind = Thinning::MonteCarloChiSpacing;
  thinning.dchi = mean_dchi;
  thinning.dchi_variation = dchi_variation;
  unpack_fit(fit_channel(channel, minimum_segment_length, sigma, thinning), intercepts, gradients, R_squared,
             durbin_watson, thinned_chi, thinned_elevation, fitted_elevation, &kept_positions, segment_lengths,
             likelihood, n_segments, n_data_points, AIC, AICc);
}

// ---------------------------------------------------------------------------
// Monte Carlo statistics
// ---------------------------------------------------------------------------

void QelChiNetwork::add_fit_samples(PositionSamples& samples, const SegmentFit& fit, int first_position)
{
  // Segment i, in series order, gives its values to the next (its length)
  // thinned points.
  std::size_t point = 0;
  const std::size_t points = std::min(fit.kept_positions.size(), fit.fitted_elevation.size());
  for (std::size_t segment = 0; segment < fit.segment_lengths.size() && segment < fit.intercepts.size(); ++segment)
    for (int j = 0; j < fit.segment_lengths[segment] && point < points; ++j, ++point)
    {
      const std::size_t position =
          static_cast<std::size_t>(first_position) + static_cast<std::size_t>(fit.kept_positions[point]);
      samples.add(position, {fit.intercepts[segment], fit.gradients[segment], fit.durbin_watson[segment],
                             fit.fitted_elevation[point]});
    }
}

void QelChiNetwork::replace_statistics(std::vector<PositionSamples>& samples_per_channel)
{
  std::vector<std::vector<float>>* statistics[] = {&m_mean,   &m_st_dev,  &m_std_err,        &b_mean,
                                                   &b_st_dev, &b_std_err, &fitted_elev_mean, &fitted_elev_st_dev,
                                                   &fitted_elev_std_err, &DW_mean, &DW_st_dev, &DW_std_err};
  for (auto* statistic : statistics)
    statistic->clear();
  n_data_points.clear();

  std::vector<float> intercepts, gradients, fitted, durbin_watson;
  for (PositionSamples& samples : samples_per_channel)
  {
    samples.group();
    const std::size_t N = samples.positions();
    // Per position: m mean, deviation, error; b; fitted elevation; DW.
    std::vector<std::vector<float>> values(12, std::vector<float>(N, NoData));
    std::vector<int> counts(N, 0);
    for (std::size_t j = 0; j < N; ++j)
    {
      const std::size_t count = samples.count(j);
      counts[j] = static_cast<int>(count);
      if (count == 0)
      {
        // Never kept by a thinning: the downstream neighbour's values (the
        // first position is always kept unless nothing was sampled at all).
        if (j > 0)
          for (auto& per_position : values)
            per_position[j] = per_position[j - 1];
        continue;
      }
      intercepts.clear();
      gradients.clear();
      fitted.clear();
      durbin_watson.clear();
      for (const PositionSamples::Sample* sample = samples.first(j); sample != samples.first(j) + count; ++sample)
      {
        intercepts.push_back(sample->intercept);
        gradients.push_back(sample->gradient);
        fitted.push_back(sample->fitted);
        durbin_watson.push_back(sample->durbin_watson);
      }
      const std::vector<float>* lists[] = {&gradients, &intercepts, &fitted, &durbin_watson};
      for (std::size_t quantity = 0; quantity < 4; ++quantity)
      {
        const std::vector<float> common = get_common_statistics(*lists[quantity]);
        values[3 * quantity][j] = common[0];
        values[3 * quantity + 1][j] = common[2];
        values[3 * quantity + 2][j] = common[3];
      }
    }
    // Back to the network's order, source first.
    for (std::size_t s = 0; s < 12; ++s)
      statistics[s]->push_back(reversed(values[s]));
    n_data_points.push_back(reversed(counts));
  }
}

void QelChiNetwork::sample_network(const Thinning& thinning, int n_iterations, int minimum_segment_length,
                                   float sigma)
{
  std::vector<PositionSamples> samples;
  for (const std::vector<float>& chi : chis)
    samples.emplace_back(chi.size());
  for (int iteration = 1; iteration <= n_iterations; ++iteration)
  {
    if (iteration % 10 == 0)
      std::cout << "QelChiNetwork::monte_carlo_sample_river_network_for_best_fit, iteration: " << iteration
                << std::endl;
    for (std::size_t c = 0; c < chis.size(); ++c)
      add_fit_samples(samples[c], fit_channel(static_cast<int>(c), minimum_segment_length, sigma, thinning), 0);
  }
  replace_statistics(samples);
}

void QelChiNetwork::monte_carlo_sample_river_network_for_best_fit(float A_0_value, float m_over_n_value,
                                                                   int n_iterations, int mean_skip, int skip_range,
                                                                   int minimum_segment_length, float sigma)
{
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  m_over_n = m_over_n_value;
  A_0 = A_0_value;
  Thinning thinning;
  thinning.kind = Thinning::MonteCarloSkip;
  thinning.skip = mean_skip;
  thinning.skip_range = skip_range;
  sample_network(thinning, n_iterations, minimum_segment_length, sigma);
}

void QelChiNetwork::monte_carlo_sample_river_network_for_best_fit_dchi(float A_0_value, float m_over_n_value,
                                                                        int n_iterations,
                                                                        float dchi_variation_fraction,
                                                                        int minimum_segment_length, float sigma,
                                                                        int target_nodes)
{
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  m_over_n = m_over_n_value;
  A_0 = A_0_value;
  Thinning thinning;
  thinning.kind = Thinning::MonteCarloChiSpacing;
  thinning.dchi = calculate_optimal_chi_spacing(target_nodes);
  thinning.dchi_variation = dchi_variation_fraction * thinning.dchi;
  sample_network(thinning, n_iterations, minimum_segment_length, sigma);
}

// ---------------------------------------------------------------------------
// Concavity searches without breaks
// ---------------------------------------------------------------------------

namespace
{
bool is_valid_score(float score) { return std::isfinite(score) && score != InvalidScore; }
}  // namespace

float QelChiNetwork::search_concavity(bool by_chi_spacing, float A_0_value, int n_movern, float delta_movern,
                                      float start_movern, int minimum_segment_length, float sigma, int target_nodes,
                                      const std::string& report_file_name)
{
  const std::size_t n_channels = chis.size();
  const int skip = calculate_skip(target_nodes);
  auto thinning_now = [&]() {
    Thinning thinning;
    if (by_chi_spacing)
    {
      thinning.kind = Thinning::ChiSpacing;
      thinning.dchi = calculate_optimal_chi_spacing(target_nodes);
    }
    else
    {
      thinning.kind = Thinning::Skip;
      thinning.skip = skip;
    }
    return thinning;
  };

  std::vector<float> m_over_n_values, cumulative_scores;
  std::vector<float> channel_best_score(n_channels, InvalidScore), channel_m_over_n(n_channels, 0.0f);
  std::vector<bool> has_individual_fit(n_channels, false);
  std::vector<SegmentFit> individual_fits(n_channels);
  for (int i = 0; i < n_movern; ++i)
  {
    const float value = m_over_n_of_series(i, delta_movern, start_movern);
    m_over_n_values.push_back(value);
    std::cout << "m/n: " << value << std::endl;
    calculate_chi(A_0_value, value);
    const Thinning thinning = thinning_now();
    PieceTotals totals;
    for (std::size_t c = 0; c < n_channels; ++c)
    {
      SegmentFit fit = fit_channel(static_cast<int>(c), minimum_segment_length, sigma, thinning);
      // The skip search leaves channels too short for three segments out of
      // the joint score.
      if (by_chi_spacing || fit.n_data_points > 3 * minimum_segment_length)
        totals.add(fit);
      if (is_valid_score(fit.AICc) && (!has_individual_fit[c] || fit.AICc < channel_best_score[c]))
      {
        channel_best_score[c] = fit.AICc;
        channel_m_over_n[c] = value;
        has_individual_fit[c] = true;
        individual_fits[c] = std::move(fit);
      }
    }
    cumulative_scores.push_back(totals.AICc());
  }

  std::cout << "and the cumulative m_over n values" << std::endl;
  for (std::size_t i = 0; i < m_over_n_values.size(); ++i)
    std::cout << "m over n: " << m_over_n_values[i] << " and AICc: " << cumulative_scores[i] << std::endl;
  const float best = lowest_scoring_m_over_n(cumulative_scores, m_over_n_values, start_movern);
  std::cout << "QelChiNetwork Line 537 so the best fit m over n is: " << best << std::endl;

  calculate_chi(A_0_value, best);
  const Thinning thinning = thinning_now();
  if (by_chi_spacing)
    std::cout << "QelChiNetwork Line 542 dchi is: " << thinning.dchi << std::endl;
  std::vector<SegmentFit> cumulative_fits;
  for (std::size_t c = 0; c < n_channels; ++c)
    cumulative_fits.push_back(fit_channel(static_cast<int>(c), minimum_segment_length, sigma, thinning));
  write_search_report(report_file_name, m_over_n_values, channel_m_over_n, nullptr, cumulative_scores,
                      cumulative_fits, individual_fits, has_individual_fit, best);
  return best;
}

float QelChiNetwork::search_for_best_fit_m_over_n(float A_0_value, int n_movern, float delta_movern,
                                                  float start_movern, int minimum_segment_length, float sigma,
                                                  int target_nodes, std::string report_file_name)
{
  return search_concavity(false, A_0_value, n_movern, delta_movern, start_movern, minimum_segment_length, sigma,
                          target_nodes, report_file_name);
}

float QelChiNetwork::search_for_best_fit_m_over_n_dchi(float A_0_value, int n_movern, float delta_movern,
                                                       float start_movern, int minimum_segment_length, float sigma,
                                                       int target_nodes, std::string report_file_name)
{
  return search_concavity(true, A_0_value, n_movern, delta_movern, start_movern, minimum_segment_length, sigma,
                          target_nodes, report_file_name);
}

void QelChiNetwork::write_search_report(const std::string& file_name, const std::vector<float>& m_over_n_values,
                                        const std::vector<float>& channel_m_over_n,
                                        const std::vector<float>* mainstem_scores,
                                        const std::vector<float>& cumulative_scores,
                                        const std::vector<SegmentFit>& cumulative_fits,
                                        const std::vector<SegmentFit>& individual_fits,
                                        const std::vector<bool>& has_individual_fit, float best_m_over_n) const
{
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << "N_channels: " << channel_m_over_n.size() << "\n";
  out << "m_over_n_for_channels ";
  for (float value : channel_m_over_n)
    out << "  " << value;
  out << "\n";
  out << "m_over_n_values ";
  for (float value : m_over_n_values)
    out << " " << value;
  out << "\n";
  if (mainstem_scores)
  {
    out << "mainstem_AICc: ";
    for (float score : *mainstem_scores)
      out << " " << table_value(score);
    out << "\n";
  }
  out << "cumulative_AICc: ";
  for (float score : cumulative_scores)
    out << " " << table_value(score);
  out << "\n";
  std::cout << "The_best_fit_cumulative_m_over_n_is: " << best_m_over_n << std::endl;

  for (std::size_t c = 0; c < cumulative_fits.size(); ++c)
  {
    const SegmentFit& fit = cumulative_fits[c];
    out << "Channel " << c << " segment_length";
    for (int length : fit.segment_lengths)
      out << " " << length;
    out << "\n";
    const std::pair<const char*, const std::vector<float>*> per_segment[] = {
        {" segment_gradient", &fit.gradients},
        {" segment_intercept", &fit.intercepts},
        {" segment_DW_stat", &fit.durbin_watson},
        {" segment_r2", &fit.R_squared}};
    for (const auto& [label, values] : per_segment)
    {
      out << "Channel " << c << label;
      for (float value : *values)
        out << " " << table_value(value);
      out << "\n";
    }
  }
  auto write_points = [&](const SegmentFit& fit, std::size_t c) {
    for (std::size_t k = 0; k < fit.thinned_chi.size(); ++k)
      out << c << " " << table_value(fit.thinned_chi[k]) << " " << table_value(fit.thinned_elevation[k]) << " "
          << table_value(k < fit.fitted_elevation.size() ? fit.fitted_elevation[k] : NoData) << "\n";
  };
  out << "\n\nCumulative_fit_channels:\n";
  for (std::size_t c = 0; c < cumulative_fits.size(); ++c)
    write_points(cumulative_fits[c], c);
  out << "\n\nIndividually_fit_channels:\n";
  for (std::size_t c = 0; c < individual_fits.size(); ++c)
    if (has_individual_fit[c])
      write_points(individual_fits[c], c);
  file.commit();
}

// ---------------------------------------------------------------------------
// Monte Carlo splitting and fitting after breaks
// ---------------------------------------------------------------------------

void QelChiNetwork::split_all_channels(float A_0_value, float m_over_n_value, int n_iterations, int skip,
                                       int target_nodes, int minimum_segment_length, float sigma)
{
  std::vector<std::vector<int>> breaks_of_channels;
  std::vector<int> breaks;
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    monte_carlo_split_channel(A_0_value, m_over_n_value, n_iterations, skip, target_nodes, minimum_segment_length,
                              sigma, static_cast<int>(c), breaks);
    breaks_of_channels.push_back(breaks);
  }
  break_nodes = breaks_of_channels;
}

void QelChiNetwork::monte_carlo_split_channel(float A_0_value, float m_over_n_value, int n_iterations, int skip,
                                              int target_nodes, int minimum_segment_length, float sigma, int channel,
                                              std::vector<int>& breaks)
{
  if (channel < 0 || static_cast<std::size_t>(channel) >= chis.size())
  {
    std::cout << "You have selected a channel that doesn't exist. Switching to mainstem" << std::endl;
    channel = 0;
  }
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  m_over_n = m_over_n_value;
  A_0 = A_0_value;
  check_target_nodes(target_nodes);
  std::vector<float> reverse_chi, reverse_elevation;
  reversed_profile(channel, reverse_chi, reverse_elevation);
  const float ratio = static_cast<float>(reverse_chi.size()) / static_cast<float>(target_nodes);
  split_reversed_profile(reverse_chi, reverse_elevation, ratio, n_iterations, skip, target_nodes,
                         minimum_segment_length, sigma, breaks);
}

void QelChiNetwork::monte_carlo_split_channel_colinear(float A_0_value, float m_over_n_value, int n_iterations,
                                                       int skip, int target_nodes, int minimum_segment_length,
                                                       float sigma, std::vector<float> reverse_chi,
                                                       std::vector<float> reverse_elevation, std::vector<int>& breaks)
{
  m_over_n = m_over_n_value;
  A_0 = A_0_value;
  check_target_nodes(target_nodes);
  reverse_elevation.resize(reverse_chi.size(), NoData);
  // Half a step more than the per-channel splitter: the mean skip is the
  // ratio rounded to the nearest integer.
  const float ratio = static_cast<float>(reverse_chi.size()) / static_cast<float>(target_nodes) + 0.5f;
  split_reversed_profile(reverse_chi, reverse_elevation, ratio, n_iterations, skip, target_nodes,
                         minimum_segment_length, sigma, breaks);
}

void QelChiNetwork::split_reversed_profile(const std::vector<float>& reverse_chi,
                                           const std::vector<float>& reverse_elevation, float thinning_ratio,
                                           int n_iterations, int skip, int target_nodes, int minimum_segment_length,
                                           float sigma, std::vector<int>& breaks) const
{
  const int target = target_length(skip, target_nodes);
  const int N = static_cast<int>(reverse_chi.size());
  breaks.clear();
  if (N == 0)
    return;
  breaks.push_back(N - 1);
  // Walk the breaks; a piece that is too long gets new breaks before its end
  // and the walk goes on at the first of them with the same start. Every
  // split makes strictly shorter pieces, and a piece of one node is never
  // split, so the walk ends.
  std::size_t entry = 0;
  int start = 0;
  while (entry < breaks.size())
  {
    const int end = breaks[entry];
    const int C = end - start + 1;
    if (C <= target || C < 2)
    {
      start = end + 1;
      ++entry;
      continue;
    }
    const std::vector<int> new_breaks = split_piece(reverse_chi, reverse_elevation, start, end, thinning_ratio, N,
                                                    n_iterations, target_nodes, minimum_segment_length, sigma);
    breaks.insert(breaks.begin() + static_cast<std::ptrdiff_t>(entry), new_breaks.begin(), new_breaks.end());
  }
}

std::vector<int> QelChiNetwork::split_piece(const std::vector<float>& reverse_chi,
                                            const std::vector<float>& reverse_elevation, int start, int end,
                                            float thinning_ratio, int N, int n_iterations, int target_nodes,
                                            int minimum_segment_length, float sigma) const
{
  const int C = end - start + 1;
  // Thinning from the whole profile's ratio to the target number of nodes.
  Thinning thinning;
  thinning.kind = Thinning::MonteCarloSkip;
  if (thinning_ratio >= 1.5f)
    thinning.skip = static_cast<int>(thinning_ratio);
  else if (thinning_ratio >= 1.0f)
  {
    const int remainder = N % target_nodes;
    thinning.skip = remainder == 0 ? 0 : 1 - C / remainder;
  }
  else
    thinning.skip = 0;
  thinning.skip_range = skip_range_for(thinning.skip);

  // The mean segment number of every position over the thinnings (each
  // sample carries its segment number in its first field).
  const std::vector<float> piece_chi = slice(reverse_chi, start, end);
  const std::vector<float> piece_elevation = slice(reverse_elevation, start, end);
  PositionSamples samples(static_cast<std::size_t>(C));
  for (int iteration = 0; iteration < n_iterations; ++iteration)
  {
    const SegmentFit fit = fit_profile(piece_chi, piece_elevation, minimum_segment_length, sigma, thinning);
    std::size_t point = 0;
    for (std::size_t segment = 0; segment < fit.segment_lengths.size(); ++segment)
      for (int j = 0; j < fit.segment_lengths[segment] && point < fit.kept_positions.size(); ++j, ++point)
        samples.add(static_cast<std::size_t>(fit.kept_positions[point]),
                    {static_cast<float>(segment), 0.0f, 0.0f, 0.0f});
  }
  samples.group();
  std::vector<float> mean_segment(static_cast<std::size_t>(C), 0.0f), numbers;
  for (std::size_t j = 0; j < mean_segment.size(); ++j)
  {
    const std::size_t count = samples.count(j);
    if (count == 0)
    {
      mean_segment[j] = j > 0 ? mean_segment[j - 1] : 0.0f;
      continue;
    }
    numbers.clear();
    for (const PositionSamples::Sample* sample = samples.first(j); sample != samples.first(j) + count; ++sample)
      numbers.push_back(sample->intercept);
    mean_segment[j] = get_mean(numbers);
  }

  // A break before every position where the mean steps past the next
  // half-integer. Position 0 always lies in segment 0.
  std::vector<int> new_breaks;
  float level = 0.0f;
  for (int j = 1; j < C; ++j)
    if (mean_segment[static_cast<std::size_t>(j)] > level + 0.5f)
    {
      new_breaks.push_back(start + j - 1);
      level += 1.0f;
    }
  if (new_breaks.empty())
    new_breaks.push_back(std::min(start + C / 2, end - 1));
  return new_breaks;
}

void QelChiNetwork::monte_carlo_sample_river_network_for_best_fit_after_breaks(float A_0_value,
                                                                                float m_over_n_value,
                                                                                int n_iterations, int skip,
                                                                                int minimum_segment_length,
                                                                                float sigma)
{
  const char* const no_breaks = "You have not run the break algorithm on all the channels";
  if (break_nodes.empty() || break_nodes.size() != chis.size())
    qel_fatal(no_breaks);
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    // The breaks must still describe the channel: ascending, ending at its
    // last position.
    const std::vector<int>& breaks = break_nodes[c];
    const bool ascending = std::adjacent_find(breaks.begin(), breaks.end(), std::greater_equal<int>()) == breaks.end();
    if (breaks.empty() || !ascending || breaks.front() < 0 ||
        breaks.back() != static_cast<int>(chis[c].size()) - 1)
      qel_fatal(no_breaks);
  }
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  m_over_n = m_over_n_value;
  A_0 = A_0_value;

  Thinning thinning;
  thinning.kind = Thinning::MonteCarloSkip;
  thinning.skip = skip;
  thinning.skip_range = skip_range_for(skip);
  std::vector<std::vector<float>> reverse_chi(chis.size()), reverse_elevation(chis.size());
  std::vector<PositionSamples> samples;
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    reversed_profile(static_cast<int>(c), reverse_chi[c], reverse_elevation[c]);
    samples.emplace_back(chis[c].size());
  }
  for (int iteration = 0; iteration < n_iterations; ++iteration)
    for (std::size_t c = 0; c < chis.size(); ++c)
    {
      int start = 0;
      for (int end : break_nodes[c])
      {
        const SegmentFit fit = fit_profile(slice(reverse_chi[c], start, end), slice(reverse_elevation[c], start, end),
                                           minimum_segment_length, sigma, thinning);
        add_fit_samples(samples[c], fit, start);
        start = end + 1;
      }
    }
  replace_statistics(samples);
}

// ---------------------------------------------------------------------------
// AICc after breaks
// ---------------------------------------------------------------------------

QelChiNetwork::PieceTotals QelChiNetwork::fit_pieces(const std::vector<float>& reverse_chi,
                                                     const std::vector<float>& reverse_elevation,
                                                     const std::vector<int>& breaks, int minimum_segment_length,
                                                     float sigma, const Thinning& thinning) const
{
  PieceTotals totals;
  int start = 0;
  for (int end : breaks)
  {
    if (end < start || end >= static_cast<int>(reverse_chi.size()) ||
        end >= static_cast<int>(reverse_elevation.size()))
      qel_fatal("\nFATAL ERROR: QelChiNetwork: the break positions do not fit a profile of " +
                std::to_string(reverse_chi.size()) + " nodes");
    totals.add(fit_profile(slice(reverse_chi, start, end), slice(reverse_elevation, start, end),
                           minimum_segment_length, sigma, thinning));
    start = end + 1;
  }
  return totals;
}

float QelChiNetwork::calculate_AICc_after_breaks(float A_0_value, float m_over_n_value, int skip,
                                                 int minimum_segment_length, float sigma, int channel,
                                                 std::vector<int> breaks, int& n_total_segments, int& n_total_nodes,
                                                 float& total_MLE)
{
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  std::vector<float> reverse_chi, reverse_elevation;
  reversed_profile(channel, reverse_chi, reverse_elevation);
  return calculate_AICc_after_breaks_colinear(A_0_value, m_over_n_value, skip, minimum_segment_length, sigma,
                                              reverse_chi, reverse_elevation, breaks, n_total_segments,
                                              n_total_nodes, total_MLE);
}

std::vector<float> QelChiNetwork::calculate_AICc_after_breaks_monte_carlo(
    float A_0_value, float m_over_n_value, int skip, int minimum_segment_length, float sigma, int channel,
    std::vector<int> breaks, int& n_total_segments, int& n_total_nodes, float& total_MLE, int n_iterations)
{
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  std::vector<float> reverse_chi, reverse_elevation;
  reversed_profile(channel, reverse_chi, reverse_elevation);
  std::vector<float> scores =
      monte_carlo_AICc(reverse_chi, reverse_elevation, breaks, skip, minimum_segment_length, sigma, n_iterations,
                       " looping, iteration", n_total_segments, n_total_nodes, total_MLE);
  std::cout << std::endl;
  return scores;
}

std::vector<float> QelChiNetwork::monte_carlo_AICc(const std::vector<float>& reverse_chi,
                                                   const std::vector<float>& reverse_elevation,
                                                   const std::vector<int>& breaks, int skip,
                                                   int minimum_segment_length, float sigma, int n_iterations,
                                                   const char* banner, int& n_total_segments, int& n_total_nodes,
                                                   float& total_MLE) const
{
  Thinning thinning;
  thinning.kind = Thinning::MonteCarloSkip;
  thinning.skip = skip;
  thinning.skip_range = skip_range_for(skip);
  std::vector<float> scores;
  n_total_segments = n_total_nodes = 0;
  total_MLE = 1.0f;
  std::cout << banner;
  for (int iteration = 0; iteration < n_iterations; ++iteration)
  {
    if (iteration % 50 == 0)
      std::cout << " " << iteration;
    const PieceTotals totals =
        fit_pieces(reverse_chi, reverse_elevation, breaks, minimum_segment_length, sigma, thinning);
    n_total_segments = totals.segments;
    n_total_nodes = totals.points;
    total_MLE = totals.likelihood_product;
    scores.push_back(totals.AICc());
  }
  return scores;
}

float QelChiNetwork::calculate_AICc_after_breaks_colinear(float, float, int skip, int minimum_segment_length,
                                                          float sigma, std::vector<float> reverse_chi,
                                                          std::vector<float> reverse_elevation,
                                                          std::vector<int> breaks, int& n_total_segments,
                                                          int& n_total_nodes, float& total_MLE)
{
  Thinning thinning;
  thinning.kind = Thinning::Skip;
  thinning.skip = skip;
  const PieceTotals totals =
      fit_pieces(reverse_chi, reverse_elevation, breaks, minimum_segment_length, sigma, thinning);
  n_total_segments = totals.segments;
  n_total_nodes = totals.points;
  total_MLE = totals.likelihood_product;
  return totals.AICc();
}

std::vector<float> QelChiNetwork::calculate_AICc_after_breaks_colinear_monte_carlo(
    float, float, int skip, int minimum_segment_length, float sigma, std::vector<float> reverse_chi,
    std::vector<float> reverse_elevation, std::vector<int> breaks, int& n_total_segments, int& n_total_nodes,
    float& total_MLE, int n_iterations)
{
  return monte_carlo_AICc(reverse_chi, reverse_elevation, breaks, skip, minimum_segment_length, sigma, n_iterations,
                          " QelChiNetwork Line 2615, iteration ", n_total_segments, n_total_nodes, total_MLE);
}

// ---------------------------------------------------------------------------
// m/n searches with breaks
// ---------------------------------------------------------------------------

namespace
{
// Mean and standard deviation of a list of scores; an empty list has no
// valid score.
void mean_and_deviation(const std::vector<float>& scores, float& mean, float& deviation)
{
  if (scores.empty())
  {
    mean = deviation = InvalidScore;
    return;
  }
  mean = get_mean(scores);
  deviation = get_standard_deviation(scores, mean);
}
}  // namespace

float QelChiNetwork::search_for_best_fit_m_over_n_individual_channels_with_breaks(
    float A_0_value, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
    int skip, int target_nodes, int n_iterations, std::vector<float>& m_over_n_values,
    std::vector<std::vector<float>>& AICc_values)
{
  const std::size_t n_channels = elevations.size();
  const std::size_t n_values = static_cast<std::size_t>(std::max(n_movern, 0));
  m_over_n_values.assign(n_values, 0.0f);
  AICc_values.assign(n_channels, std::vector<float>(n_values, InvalidScore));
  std::vector<int> breaks;
  int segments = 0, nodes = 0;
  float likelihood = 0.0f;
  for (std::size_t c = 0; c < n_channels; ++c)
    for (std::size_t i = 0; i < n_values; ++i)
    {
      const float value = m_over_n_of_series(static_cast<int>(i), delta_movern, start_movern);
      m_over_n_values[i] = value;
      monte_carlo_split_channel(A_0_value, value, n_iterations, skip, target_nodes, minimum_segment_length, sigma,
                                static_cast<int>(c), breaks);
      AICc_values[c][i] = calculate_AICc_after_breaks(A_0_value, value, skip, minimum_segment_length, sigma,
                                                      static_cast<int>(c), breaks, segments, nodes, likelihood);
    }
  if (n_channels == 0)
    return start_movern;
  return lowest_scoring_m_over_n(AICc_values[0], m_over_n_values, start_movern);
}

float QelChiNetwork::search_for_best_fit_m_over_n_individual_channels_with_breaks_monte_carlo(
    float A_0_value, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
    int skip, int target_nodes, int n_iterations, std::vector<float>& m_over_n_values,
    std::vector<std::vector<float>>& AICc_mean, std::vector<std::vector<float>>& AICc_st_dev)
{
  const std::size_t n_channels = elevations.size();
  const std::size_t n_values = static_cast<std::size_t>(std::max(n_movern, 0));
  m_over_n_values.assign(n_values, 0.0f);
  AICc_mean.assign(n_channels, std::vector<float>(n_values, InvalidScore));
  AICc_st_dev.assign(n_channels, std::vector<float>(n_values, InvalidScore));
  std::vector<int> breaks;
  int segments = 0, nodes = 0;
  float likelihood = 0.0f;
  for (std::size_t c = 0; c < n_channels; ++c)
    for (std::size_t i = 0; i < n_values; ++i)
    {
      const float value = m_over_n_of_series(static_cast<int>(i), delta_movern, start_movern);
      m_over_n_values[i] = value;
      monte_carlo_split_channel(A_0_value, value, n_iterations, skip, target_nodes, minimum_segment_length, sigma,
                                static_cast<int>(c), breaks);
      std::cout << "QelChiNet, m/n: " << value << " chan: " << c;
      const std::vector<float> scores =
          calculate_AICc_after_breaks_monte_carlo(A_0_value, value, skip, minimum_segment_length, sigma,
                                                  static_cast<int>(c), breaks, segments, nodes, likelihood,
                                                  n_iterations);
      mean_and_deviation(scores, AICc_mean[c][i], AICc_st_dev[c][i]);
    }
  if (n_channels == 0)
    return start_movern;
  return lowest_scoring_m_over_n(AICc_mean[0], m_over_n_values, start_movern);
}

void QelChiNetwork::pooled_profile(std::vector<float>& reverse_chi, std::vector<float>& reverse_elevation) const
{
  std::vector<float> chi, elevation;
  for (std::size_t c = 0; c < chis.size() && c < elevations.size(); ++c)
  {
    chi.insert(chi.end(), chis[c].begin(), chis[c].end());
    elevation.insert(elevation.end(), elevations[c].begin(), elevations[c].end());
  }
  std::vector<float> sorted_chi, sorted_elevation;
  std::vector<std::size_t> index;
  matlab_float_sort(chi, sorted_chi, index);
  matlab_float_reorder(elevation, index, sorted_elevation);
  // From the highest chi to the lowest.
  reverse_chi = reversed(sorted_chi);
  reverse_elevation = reversed(sorted_elevation);
}

float QelChiNetwork::search_for_best_fit_m_over_n_colinearity_test(
    float A_0_value, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
    int target_nodes, int n_iterations, std::vector<float>& m_over_n_values, std::vector<float>& AICc_mean,
    std::vector<float>& AICc_st_dev)
{
  std::cout << "starting colinearity search" << std::endl;
  std::cout << "looping starting line 4280" << std::endl;
  m_over_n_values.clear();
  AICc_mean.clear();
  AICc_st_dev.clear();
  std::vector<float> pooled_chi, pooled_elevation, scores;
  for (int i = 0; i < n_movern; ++i)
  {
    const float value = m_over_n_of_series(i, delta_movern, start_movern);
    m_over_n_values.push_back(value);
    std::cout << "m over n: " << value;
    calculate_chi(A_0_value, value);
    pooled_profile(pooled_chi, pooled_elevation);
    Thinning thinning;
    thinning.kind = Thinning::MonteCarloSkip;
    thinning.skip = calculate_skip(target_nodes, pooled_chi);
    thinning.skip_range = skip_range_for(thinning.skip);
    std::cout << " iteration: ";
    scores.clear();
    for (int j = 0; j < n_iterations; ++j)
    {
      if (j % 20 == 0)
        std::cout << j << " ";
      scores.push_back(fit_profile(pooled_chi, pooled_elevation, minimum_segment_length, sigma, thinning).AICc);
    }
    float mean = 0.0f, deviation = 0.0f;
    mean_and_deviation(scores, mean, deviation);
    AICc_mean.push_back(mean);
    AICc_st_dev.push_back(deviation);
    std::cout << std::endl;
  }
  return lowest_scoring_m_over_n(AICc_mean, m_over_n_values, start_movern);
}

float QelChiNetwork::search_for_best_fit_m_over_n_colinearity_test_with_breaks(
    float A_0_value, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
    int skip, int target_nodes, int n_iterations, std::vector<float>& m_over_n_values, std::vector<float>& AICc_mean,
    std::vector<float>& AICc_st_dev, int use_monte_carlo)
{
  std::cout << "LINE 3972 starting colinearity search using breaks" << std::endl;
  const std::size_t n_values = static_cast<std::size_t>(std::max(n_movern, 0));
  m_over_n_values.assign(n_values, start_movern);
  AICc_mean.assign(n_values, InvalidScore);
  AICc_st_dev.assign(n_values, InvalidScore);
  std::cout << "looping line 4456" << std::endl;
  std::vector<float> pooled_chi, pooled_elevation;
  std::vector<int> breaks;
  int segments = 0, nodes = 0;
  float likelihood = 0.0f;
  for (std::size_t i = 0; i < n_values; ++i)
  {
    const float value = m_over_n_of_series(static_cast<int>(i), delta_movern, start_movern);
    std::cout << "n_movern: " << n_movern << " sz: " << m_over_n_values.size() << " and m_over_n: " << value
              << std::endl;
    m_over_n_values[i] = value;
    calculate_chi(A_0_value, value);
    pooled_profile(pooled_chi, pooled_elevation);
    monte_carlo_split_channel_colinear(A_0_value, value, n_iterations, skip, target_nodes, minimum_segment_length,
                                       sigma, pooled_chi, pooled_elevation, breaks);
    if (use_monte_carlo == 1)
    {
      const std::vector<float> scores = calculate_AICc_after_breaks_colinear_monte_carlo(
          A_0_value, value, skip, minimum_segment_length, sigma, pooled_chi, pooled_elevation, breaks, segments,
          nodes, likelihood, n_iterations);
      mean_and_deviation(scores, AICc_mean[i], AICc_st_dev[i]);
    }
    else
    {
      AICc_mean[i] = AICc_st_dev[i] =
          calculate_AICc_after_breaks_colinear(A_0_value, value, skip, minimum_segment_length, sigma, pooled_chi,
                                               pooled_elevation, breaks, segments, nodes, likelihood);
    }
    std::cout << std::endl;
  }
  return lowest_scoring_m_over_n(AICc_mean, m_over_n_values, start_movern);
}

float QelChiNetwork::search_for_best_fit_m_over_n_seperate_ms_and_tribs(float A_0_value, int n_movern,
                                                                        float delta_movern, float start_movern,
                                                                        int minimum_segment_length, float sigma,
                                                                        int target_nodes, std::string file_name)
{
  const std::size_t n_channels = elevations.size();
  std::vector<float> best_score(n_channels, InvalidScore), channel_m_over_n(n_channels, 0.0f);
  std::vector<bool> has_individual_fit(n_channels, false);
  std::vector<SegmentFit> individual_fits(n_channels);
  auto keep_if_better = [&](std::size_t c, SegmentFit& fit, float value) {
    if (is_valid_score(fit.AICc) && (!has_individual_fit[c] || fit.AICc < best_score[c]))
    {
      best_score[c] = fit.AICc;
      channel_m_over_n[c] = value;
      has_individual_fit[c] = true;
      individual_fits[c] = fit;
    }
  };

  const int mainstem_skip = calculate_skip(target_nodes);
  std::cout << "QelCN line 2470, ms N is: " << mainstem_skip << std::endl;
  Thinning mainstem_thinning;
  mainstem_thinning.kind = Thinning::Skip;
  mainstem_thinning.skip = mainstem_skip;
  std::vector<float> m_over_n_values, mainstem_scores, tributary_scores;
  for (int i = 0; i < n_movern; ++i)
  {
    const float value = m_over_n_of_series(i, delta_movern, start_movern);
    calculate_chi(A_0_value, value);
    SegmentFit fit = fit_channel(0, minimum_segment_length, sigma, mainstem_thinning);
    keep_if_better(0, fit, value);
    mainstem_scores.push_back(fit.AICc);
    m_over_n_values.push_back(value);
    std::cout << "m/n: " << value << " and ms AICc is: " << fit.AICc << std::endl;
  }

  int tributary_skip = 0;
  for (std::size_t c = 1; c < n_channels; ++c)
  {
    const int skip = calculate_skip(target_nodes, static_cast<int>(c));
    std::cout << "QelCN line 2519, channel " << c << " and N: " << skip << std::endl;
    tributary_skip = std::max(tributary_skip, skip);
  }
  // The tributaries are thinned harder or softer than the mainstem; their
  // minimum segment length scales with it. A ratio below 1 would divide by
  // zero or shorten the segments to nothing, so the length is kept then.
  const int skip_ratio = (mainstem_skip + 1) / (tributary_skip + 1);
  const int tributary_minimum_length = skip_ratio >= 1 ? minimum_segment_length / skip_ratio : minimum_segment_length;
  std::cout << "N_ratio: " << skip_ratio << " and tminseglength: " << tributary_minimum_length << std::endl;
  Thinning tributary_thinning;
  tributary_thinning.kind = Thinning::Skip;
  tributary_thinning.skip = tributary_skip;
  for (int i = 0; i < n_movern; ++i)
  {
    const float value = m_over_n_values[static_cast<std::size_t>(i)];
    std::cout << "m/n: " << value << std::endl;
    calculate_chi(A_0_value, value);
    PieceTotals totals;
    for (std::size_t c = 1; c < n_channels; ++c)
    {
      SegmentFit fit = fit_channel(static_cast<int>(c), tributary_minimum_length, sigma, tributary_thinning);
      keep_if_better(c, fit, value);
      totals.add(fit);
    }
    tributary_scores.push_back(totals.AICc());
  }

  std::cout << "and the mainstem m_over n values" << std::endl;
  for (std::size_t i = 0; i < m_over_n_values.size(); ++i)
    std::cout << "m over n: " << m_over_n_values[i] << " and AICc: " << mainstem_scores[i] << std::endl;
  const float best_mainstem = lowest_scoring_m_over_n(mainstem_scores, m_over_n_values, start_movern);
  std::cout << "QelChiNetwork Line 537 so the best fit m over n is: " << best_mainstem << std::endl;
  std::cout << "and the tributary m_over n values" << std::endl;
  for (std::size_t i = 0; i < m_over_n_values.size(); ++i)
    std::cout << "m over n: " << m_over_n_values[i] << " and AICc: " << tributary_scores[i] << std::endl;
  const float best_tributary = lowest_scoring_m_over_n(tributary_scores, m_over_n_values, start_movern);
  std::cout << "QelChiNetwork Line 2642 so the best fit tributary m over n is: " << best_tributary << std::endl;

  calculate_chi(A_0_value, best_mainstem);
  std::vector<SegmentFit> cumulative_fits;
  for (std::size_t c = 0; c < n_channels; ++c)
    cumulative_fits.push_back(fit_channel(static_cast<int>(c), minimum_segment_length, sigma, mainstem_thinning));
  write_search_report(file_name, m_over_n_values, channel_m_over_n, &mainstem_scores, tributary_scores,
                      cumulative_fits, individual_fits, has_individual_fit, best_mainstem);
  return best_mainstem;
}
