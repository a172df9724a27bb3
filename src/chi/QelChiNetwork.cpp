// The chi network: construction from a flow network or a channel file, chi,
// the extension of tributaries to the outlet, the length test, grids of the
// node data and the channel-head grid.
#include "chi/QelChiNetwork.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "chi/QelChiNetworkInternal.hpp"
#include "flow/QelChiStep.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

using qel_chi::reversed;

namespace
{
// Parses a whole token as an int or a float; false when it is not one.
bool parse_token(const std::string& token, int& value)
{
  // strtol stops at the first character it can't use, so the token counts as an int when something
  // was read and nothing is left: "12" passes, while "12.5", "12a" and an empty token fail.
  char* end = nullptr;
  const long parsed = std::strtol(token.c_str(), &end, 10);
  if (end == token.c_str() || *end != '\0' || parsed < std::numeric_limits<int>::min() ||
      parsed > std::numeric_limits<int>::max())
    return false;
  // Reached after the range check, so the narrowing from long keeps the number. On failure the
  // caller's value stays as it was.
  value = static_cast<int>(parsed);
  return true;
}

// The same whole-token rule for floats. Unlike the int version it writes value before the check,
// so a caller has to test the result before using the value.
bool parse_token(const std::string& token, float& value)
{
  char* end = nullptr;
  value = std::strtof(token.c_str(), &end);
  return end != token.c_str() && *end == '\0';
}
}  // namespace

// Turns NaN and the infinities into the nodata value, so that a result that could not be computed
// reads as missing data in the grids of data_to_array.
double QelChiNetwork::table_value(double value) const
{
  return std::isfinite(value) ? value : static_cast<double>(NoDataValue);
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void QelChiNetwork::create(const QelFlowInfo& flow_info, int source_node, int outlet_node, const QelRaster& elevation,
                           const QelRaster& flow_distance, const QelRaster& drainage_area, const QelRaster& chi)
{
  // Passing the chi raster makes trace_channel copy its values and clear recalculate_chi, so a
  // later use_concavity leaves them in place.
  trace_channel(flow_info, source_node, outlet_node, elevation, flow_distance, drainage_area, &chi);
}

void QelChiNetwork::create(const QelFlowInfo& flow_info, int source_node, int outlet_node, const QelRaster& elevation,
                           const QelRaster& flow_distance, const QelRaster& drainage_area)
{
  // Without a raster the chi values start as zeros and recalculate_chi is set; they mean nothing
  // until use_concavity or calculate_chi has run.
  trace_channel(flow_info, source_node, outlet_node, elevation, flow_distance, drainage_area, nullptr);
}

// Follows receivers from the source down to the outlet and adds the path as one channel, both ends
// included. Nodes are therefore stored from upstream to downstream: index 0 is the source and the
// last index is the lowest node. The chi, extension and channel-head methods rely on this order.
void QelChiNetwork::trace_channel(const QelFlowInfo& flow_info, int source_node, int outlet_node, const QelRaster& elevation,
                                  const QelRaster& flow_distance, const QelRaster& drainage_area, const QelRaster* chi)
{
  // The chi entry may be null, which the loop skips. The sizes have to agree because rows and
  // columns taken from the flow network are used below to read each raster.
  const QelRaster* rasters[] = {&elevation, &flow_distance, &drainage_area, chi};
  for (const QelRaster* raster : rasters)
    if (raster && (raster->get_NRows() != flow_info.get_NRows() || raster->get_NCols() != flow_info.get_NCols()))
      qel_fatal("\nFATAL ERROR: QelChiNetwork: a raster of " + std::to_string(raster->get_NRows()) + " x " +
                std::to_string(raster->get_NCols()) + " cells was given with a flow network of " +
                std::to_string(flow_info.get_NRows()) + " x " + std::to_string(flow_info.get_NCols()) + " cells");
  copy_grid_header(flow_info);

  std::vector<int> nodes, rows, cols;
  std::vector<float> elevation_values, distance_values, area_values, chi_values;
  // One call adds one entry to each list, which keeps all seven the same length and lets an index
  // mean the same node in each of them.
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
  // The receiver is appended before the test is made again, so the outlet itself is stored. If
  // source and outlet are the same node, the loop is skipped and the channel has one node.
  while (node != outlet_node)
  {
    int receiver = 0, receiver_row = 0, receiver_col = 0;
    flow_info.retrieve_receiver_information(node, receiver, receiver_row, receiver_col);
    // A base level node is its own receiver, so without this test the walk would repeat that node
    // for ever.
    if (receiver == node)
    {
      // The outlet is not below the source: the channel ends here.
      qel_warning_stream() << "Making a chi network, but you reached a base level node before expected." << std::endl
                           << "You need to make sure you've got the right source and outlet nodes." << std::endl;
      // The nodes gathered so far are still stored as a channel, which then ends at the base level
      // node instead of the requested outlet.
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
  // Receiver 0 makes the first channel its own receiver. That marks it as the main channel, for
  // which calculate_chi and extend_tributaries_to_outlet don't read the junction entry stored
  // above.
  receiver_channel.push_back(0);
  recalculate_chi = (chi == nullptr);
}

// Drops each node whose chi equals the nodata value and returns the dropped node indices, channel
// by channel from upstream to downstream. The lists are compacted in place, and all seven must
// move together to stay aligned.
std::vector<int> QelChiNetwork::remove_nodes_without_chi()
{
  const float nodata = static_cast<float>(NoDataValue);
  std::vector<int> removed;
  for (std::size_t channel = 0; channel < chis.size(); ++channel)
  {
    std::vector<float>& chi = chis[channel];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < chi.size(); ++i)
    {
      if (chi[i] == nodata)
      {
        removed.push_back(node_indices[channel][i]);
        continue;
      }
      // kept is never ahead of i, so no entry is overwritten before it has been read. With chi
      // values 5, nodata, 3 the third node moves to slot 1, and the resize below cuts the lists to
      // two entries.
      node_indices[channel][kept] = node_indices[channel][i];
      row_indices[channel][kept] = row_indices[channel][i];
      col_indices[channel][kept] = col_indices[channel][i];
      elevations[channel][kept] = elevations[channel][i];
      flow_distances[channel][kept] = flow_distances[channel][i];
      drainage_areas[channel][kept] = drainage_areas[channel][i];
      chi[kept] = chi[i];
      ++kept;
    }
    node_indices[channel].resize(kept);
    row_indices[channel].resize(kept);
    col_indices[channel].resize(kept);
    elevations[channel].resize(kept);
    flow_distances[channel].resize(kept);
    drainage_areas[channel].resize(kept);
    chi.resize(kept);
  }
  return removed;
}

// Reads the tokens one by one, groups them into records of nine and closes a channel whenever the
// channel number changes. Records of one channel therefore have to stand together, and in order
// from upstream to downstream.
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
  // Stores the gathered nodes as a channel and empties the lists for the next one. Without nodes
  // it does nothing, so a file with a header alone gives no channels. Chi is filled with zeros to
  // match the node count until it is calculated.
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
    // The integers are channel, receiver channel, junction position on the receiver, node, row and
    // column. The reals are flow distance, elevation and drainage area.
    int integers[6];
    float reals[3];
    bool readable = true;
    for (int i = 0; i < 6; ++i)
      readable = readable && parse_token(fields[static_cast<std::size_t>(i)], integers[i]);
    for (int i = 0; i < 3; ++i)
      readable = readable && parse_token(fields[static_cast<std::size_t>(6 + i)], reals[i]);
    // Parsing stops at the first bad field and leaves the later entries unset, so nothing may be
    // read from the two arrays before this check.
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
      // The finished channel must be stored before the receiver and junction are replaced, since
      // append_channel reads both. They are taken from a channel's first record; its later records
      // don't change them.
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
      // The first six tokens are rows, columns, xmin, ymin, cell size and nodata value, on one
      // line or several.
      if (!header_read)
      {
        header.push_back(token);
        if (header.size() < 6)
          continue;
        if (!parse_token(header[0], rows) || !parse_token(header[1], cols) || !parse_token(header[2], xmin) ||
            !parse_token(header[3], ymin) || !parse_token(header[4], cellsize) || !parse_token(header[5], nodata))
          qel_fatal("\nFATAL ERROR: " + file_description + " has no readable header of six values");
        set_numbers(rows, cols, xmin, ymin, cellsize, nodata);
        header_read = true;
        continue;
      }
      fields.push_back(token);
      if (fields.size() == 9)
      {
        // The line number passed on is that of the ninth value, which matters for messages when a
        // record is spread over several lines.
        add_record(fields, line_number);
        fields.clear();
      }
    }
  }
  if (!header_read)
    qel_fatal("\nFATAL ERROR: " + file_description + " has no readable header of six values");
  // Tokens left here mean that the count after the header was no multiple of nine, as in a file
  // cut off within a record.
  if (!fields.empty())
    qel_fatal("\nFATAL ERROR: " + file_description + " ends with an incomplete node line");
  // No change of channel number follows the last channel, so it has to be stored here.
  append_channel();
  recalculate_chi = true;
}

// ---------------------------------------------------------------------------
// Chi, extension, length test and grids
// ---------------------------------------------------------------------------

void QelChiNetwork::use_concavity(float A_0_value, float m_over_n_value)
{
  // Values copied from a chi raster are kept; otherwise chi is computed anew on each call, so it
  // follows the given parameters. Both parameters are recorded either way.
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  m_over_n = m_over_n_value;
  A_0 = A_0_value;
}

// Integrates chi upstream along each channel. The base channel starts from 0 at its lowest node
// and a tributary from the chi of its junction, so values are continuous across the network.
void QelChiNetwork::calculate_chi(float A_0_value, float m_over_n_value)
{
  const std::size_t n_channels = elevations.size();
  chis.resize(n_channels);
  for (std::size_t i = 0; i < n_channels; ++i)
  {
    const int receiver = receiver_channel[i];
    // Channels are handled in index order, so a receiver with a higher number would not have its
    // chi yet. An equal number means that the channel ends at its own base.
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
      // The last node of a tributary is the junction node itself, so it takes the receiver's value
      // without a step.
      chi.back() = receiver_chi[static_cast<std::size_t>(junction)];
    }
    // Runs from the last node down to j = 1 and fills j - 1 each time: three nodes give j = 2,
    // then 1. An empty or one-node channel makes no step, and the unsigned index doesn't wrap.
    for (std::size_t j = chi.size(); j-- > 1;)
    {
      const std::size_t upstream = j - 1;
      // The step is the flow distance between the two nodes.
      chi[upstream] =
          chi[j] + qel_chi_step_own_area(distance[upstream] - distance[j], area[upstream], m_over_n_value, A_0_value);
    }
    chis[i] = chi;
  }
}

// Lengthens each tributary with a copy of the path below its junction, so that each runs to the
// outlet by itself. Nodes on shared reaches are then stored in several channels. Calling it again
// changes nothing, since each channel has become its own receiver.
void QelChiNetwork::extend_tributaries_to_outlet()
{
  const std::size_t n_channels = elevations.size();
  if (n_channels < 2)
    return;
  // Ascending order matters: the receiver has a lower number and has already been extended.
  // Extension appends at the end, so junction positions on the receiver stay valid.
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
    // The junction node is already the tributary's last node, so copying starts one further down.
    // A junction at 2 on a receiver of 5 nodes adds positions 3 and 4; a tributary of 4 nodes
    // grows to 6.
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
    // The channel now ends at its own last node, 5 in the example above, and calculate_chi will
    // start it from 0 there.
    node_on_receiver_channel[d] = static_cast<int>(node_indices[d].size()) - 1;
    receiver_channel[d] = static_cast<int>(d);
  }
}

// Flags with 1 or 0 whether each channel, after thinning with N, still has at least three times
// the minimum segment length in points. data_to_array reads the flags to leave out short channels.
void QelChiNetwork::is_channel_long_enough_test(int minimum_segment_length, int N)
{
  std::vector<int> long_enough;
  std::vector<int> kept;
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    QelMostLikelyPartitionsFinder finder(minimum_segment_length, reversed(chis[c]), reversed(elevations[c]));
    finder.thin_data_skip(N, kept);
    // A minimum of 10 asks for 30 points. Negative lengths are raised to 0 first, as the cast to
    // an unsigned type would turn them into a huge number.
    const std::size_t needed = 3 * static_cast<std::size_t>(std::max(minimum_segment_length, 0));
    long_enough.push_back(finder.get_x_data().size() >= needed ? 1 : 0);
  }
  is_channel_long_enough = long_enough;
}

// Selects the quantity by number: 2 is chi, 3 to 14 are the entries of the table below in order (3
// is m_mean, 14 is fitted_elev_std_err), and other numbers give elevations. Cells without a
// channel node hold the nodata value.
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
      qel_warning_stream() << "QelChiNetwork::data_to_array; you need to calculate chi! Raster will have elevations."
                           << std::endl;
      quantity = &elevations;
    }
  }
  else if (data_type >= 3 && data_type <= 14)
  {
    quantity = statistics[data_type - 3];
    // A statistic that has not been filled for each channel has a different count, so elevations
    // are written in its place after a warning.
    if (quantity->size() != elevations.size())
    {
      qel_warning_stream() << "QelChiNetwork::data_to_array; something is wrong, the channels are the wrong length. "
                              "Printing elevations"
                           << std::endl;
      quantity = &elevations;
    }
  }

  TNT::Array2D<float> grid(std::max(NRows, 0), std::max(NCols, 0), static_cast<float>(NoDataValue));
  // The flags count only when there is one for each channel. If the length test has not been run,
  // all channels are drawn.
  const bool only_long_enough = is_channel_long_enough.size() == quantity->size();
  bool warned = false;
  // Downstream channels last, so that where channels share a cell the lower
  // channel number's value stays.
  for (std::size_t c = quantity->size(); c-- > 0;)
  {
    if (only_long_enough && is_channel_long_enough[c] != 1)
      continue;
    const std::vector<float>& values = (*quantity)[c];
    // Bounded by both lists, so a channel with fewer values than nodes leaves its remaining nodes
    // unwritten.
    for (std::size_t i = 0; i < values.size() && i < row_indices[c].size(); ++i)
    {
      const int row = row_indices[c][i], col = col_indices[c][i];
      if (row < 0 || row >= NRows || col < 0 || col >= NCols)
      {
        // Warns once per call, however many nodes are skipped.
        if (!warned)
          qel_warning_stream() << "WARNING: QelChiNetwork::data_to_array: nodes outside the " << NRows << " x "
                               << NCols << " grid are skipped" << std::endl;
        warned = true;
        continue;
      }
      grid[row][col] = static_cast<float>(table_value(values[i]));
    }
  }
  return grid;
}

// Looks for the channel head by trying the splits of each profile into a hillslope part and a
// channel part, each with at least minimum_length nodes, and fitting a line of elevation against
// chi to both. The best-scoring split gives the head, marked 1 in a grid of nodata. The work grows
// steeply with channel length, as each pair of parts has its own regression.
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
    qel_notice_stream() << "end node: " << n << std::endl;
    float best_score = 0.0f;
    float channel_gradient = 0.0f, channel_intercept = 0.0f, hill_gradient = 0.0f, hill_intercept = 0.0f;
    float head_chi = 0.0f, head_elevation = 0.0f;
    bool head_found = false;
    // Two parts of m nodes need n to be at least 2m. For n = 10 and m = 3 the split i runs from 3
    // to 7, and at i = 5 channel parts of 5, 4 and 3 nodes are tried.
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
          // The score rises with the third value of the channel fit and falls as the fourth value
          // of the hillslope fit grows; a fourth value of 2 adds nothing. For 0.98 and 1.2 it is
          // 0.98 + 0.4 = 1.38.
          const float score = channel[2] - 0.5f * (hill[3] - 2.0f);
          // The score has to exceed 0 to count at all. On a tie the earlier pair stays, which
          // means the split nearer the source, then the longer channel part.
          if (score > best_score)
          {
            best_score = score;
            channel_gradient = channel[0];
            channel_intercept = channel[1];
            hill_gradient = hill[0];
            hill_intercept = hill[1];
            // Node i is the first node of the channel part, so the head belongs to the channel and
            // not to the hillslope.
            head_chi = chi[static_cast<std::size_t>(i)];
            head_elevation = z[static_cast<std::size_t>(i)];
            head_found = true;
          }
        }
      }
    // These figures, and the head's chi and elevation below, are printed as 0 when no split was
    // accepted.
    qel_notice_stream() << "channel gradient " << channel_gradient << " channel intercept " << channel_intercept
                        << " hill gradient " << hill_gradient << " hill intercept " << hill_intercept << std::endl;
    // A channel too short for any pair of parts has no head to mark.
    if (head_found)
      for (int i = 0; i < n; ++i)
      {
        const int row = row_indices[c][static_cast<std::size_t>(i)], col = col_indices[c][static_cast<std::size_t>(i)];
        // The head is found again by exact elevation, so each node of the channel at that same
        // elevation is marked. Nodes outside the grid are passed over.
        if (z[static_cast<std::size_t>(i)] == head_elevation && row >= 0 && row < NRows && col >= 0 && col < NCols)
          grid[row][col] = 1.0f;
      }
    qel_notice_stream() << "Chi of channel head: " << head_chi << " Elevation of channel head: " << head_elevation
                        << std::endl;
  }
  return grid;
}
