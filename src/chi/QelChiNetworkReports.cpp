// Reports of the chi network: the node tables (screen, plain, fitted and
// for mapping tools) and slope-area samples over intervals.
#include "chi/QelChiNetwork.hpp"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "chi/QelChiNetworkInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

using qel_chi::NoData;

// ---------------------------------------------------------------------------
// Reports and slope-area extraction
// ---------------------------------------------------------------------------

void QelChiNetwork::write_node_line(std::ostream& out, int channel, int node, bool fitted) const
{
  // The indices are not checked here. For the fitted form the caller must first have had a yes
  // from statistics_fit_channels, or the statistics tables may be too short.
  const std::size_t c = static_cast<std::size_t>(channel), i = static_cast<std::size_t>(node);
  const char* separator = " ";
  // These ten columns open both forms of the line, and their order is the file format. The
  // receiver columns describe the channel, so they repeat on each of its lines.
  out << channel << separator << receiver_channel[c] << separator << node_on_receiver_channel[c] << separator
      << node_indices[c][i] << separator << row_indices[c][i] << separator << col_indices[c][i] << separator
      << table_value(flow_distances[c][i]) << separator << table_value(chis[c][i]) << separator
      << table_value(elevations[c][i]) << separator << table_value(drainage_areas[c][i]);
  // The plain form returns before the statistics are touched, so it also works when no Monte Carlo
  // fit has been run.
  if (!fitted)
  {
    out << "\n";
    return;
  }
  // The fitted form ends every value, the last one too, with a blank.
  out << separator << n_data_points[c][i];
  // Twelve columns after the count, 23 in all. The Durbin-Watson values come before the fitted
  // elevations here, unlike in the array of replace_statistics, so the two lists cannot be swapped
  // for each other.
  for (const auto* statistic : {&m_mean, &m_st_dev, &m_std_err, &b_mean, &b_st_dev, &b_std_err, &DW_mean,
                                &DW_st_dev, &DW_std_err, &fitted_elev_mean, &fitted_elev_st_dev,
                                &fitted_elev_std_err})
    out << separator << table_value((*statistic)[c][i]);
  out << " \n";
}

// Tells whether the counts and all twelve tables have one row per channel and one value per node,
// which makes the unchecked indexing of the fitted writers valid. It tests shape only: tables full
// of NoData pass too.
bool QelChiNetwork::statistics_fit_channels() const
{
  const std::vector<std::vector<float>>* statistics[] = {&m_mean,   &m_st_dev,  &m_std_err,        &b_mean,
                                                         &b_st_dev, &b_std_err, &fitted_elev_mean, &fitted_elev_st_dev,
                                                         &fitted_elev_std_err, &DW_mean, &DW_st_dev, &DW_std_err};
  // Settles the number of rows first, so that n_data_points[c] exists in the loop below.
  if (b_mean.size() != chis.size() || n_data_points.size() != chis.size())
    return false;
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    const std::size_t nodes = node_indices[c].size();
    if (n_data_points[c].size() != nodes)
      return false;
    // The row count is tested before row c is read; the short circuit keeps the index in range.
    for (const auto* statistic : statistics)
      if (statistic->size() != chis.size() || (*statistic)[c].size() != nodes)
        return false;
  }
  return true;
}

// Shows the chi values as they stand, with no recalculation first, unlike the file tables.
void QelChiNetwork::print_channel_details_to_screen(int channel)
{
  const int n_channels = static_cast<int>(elevations.size());
  if (n_channels == 0)
    return;
  // Falls back on the last channel with a warning. The return on an empty network above is needed
  // for this, as the last channel would otherwise be -1.
  if (channel >= n_channels || channel < 0)
  {
    qel_warning_stream() << "Channel number is in reference to a channel that doesn't exist" << std::endl
                         << " using the last possible channel " << std::endl;
    channel = n_channels - 1;
  }
  for (std::size_t i = 0; i < node_indices[static_cast<std::size_t>(channel)].size(); ++i)
  {
    // A new stream for each line takes over the report's number format, so the screen shows
    // numbers as other reports do, and each node goes out as a notice of its own.
    std::ostringstream line;
    line.copyfmt(qel_report_format());
    write_node_line(line, channel, static_cast<int>(i), false);
    qel_notice(line.str());
  }
}

void QelChiNetwork::print_channel_details_to_file(std::string file_name, float A_0_value, float m_over_n_value)
{
  // Pending chi values are worked out before any line is written, since chi is one of the columns.
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << A_0_value << " " << m_over_n_value << "\n";
  for (std::size_t c = 0; c < chis.size(); ++c)
    for (std::size_t i = 0; i < node_indices[c].size(); ++i)
      write_node_line(out, static_cast<int>(c), static_cast<int>(i), false);
  // Comes last, once every line has been written to the stream.
  file.commit();
}

// Serves both fitted tables, for all channels or only the long enough ones. Without matching
// statistics it warns and still commits a file that holds just the line with A_0 and m/n.
void QelChiNetwork::write_fitted_node_table(const std::string& file_name, bool long_enough_only, int target_nodes,
                                            int minimum_segment_length)
{
  if (recalculate_chi)
    calculate_chi(A_0, m_over_n);
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << A_0 << " " << m_over_n << "\n";
  if (!statistics_fit_channels())
    qel_warning_stream() << "QelChiNetwork Line 276 you don't seem to have run the monte carlo fitting routine"
                         << std::endl;
  else
  {
    // Must run before the loop, which reads is_channel_long_enough. The skip passed in is the one
    // for channel 0. When all channels are wanted, neither the test nor the flags are used.
    if (long_enough_only)
      is_channel_long_enough_test(minimum_segment_length, calculate_skip(target_nodes));
    for (std::size_t c = 0; c < chis.size(); ++c)
      if (!long_enough_only || is_channel_long_enough[c] == 1)
        for (std::size_t i = 0; i < node_indices[c].size(); ++i)
          write_node_line(out, static_cast<int>(c), static_cast<int>(i), true);
  }
  file.commit();
}

void QelChiNetwork::print_channel_details_to_file_full_fitted(std::string file_name)
{
  // The two zeros are placeholders: with false for long_enough_only, the target and the minimum
  // length are not read.
  write_fitted_node_table(file_name, false, 0, 0);
}

void QelChiNetwork::print_channel_details_to_file_full_fitted(std::string file_name, int target_nodes,
                                                              int minimum_segment_length)
{
  write_fitted_node_table(file_name, true, target_nodes, minimum_segment_length);
}

void QelChiNetwork::print_channel_details_to_file_full_fitted_for_ArcMap(std::string file_name)
{
  const std::string table_name = qel_without_extension(file_name) + "_for_Arc.csv";
  qel_notice_stream() << "the Arc tree filename is: " << table_name << std::endl;
  if (recalculate_chi)
    calculate_chi(A_0, m_over_n);
  // Node i of channel c, at its nudged cell centre, every number with 10
  // significant digits.
  struct Node
  {
      long id;
      std::size_t c, i;
      double x, y;
  };
  typedef const Node& R;
  typedef std::vector<std::vector<float>> PerNode;
  // Each column joins its name to the function that writes it, so header and rows come from one
  // list and a new column needs one entry only.
  QelTableSchema<Node> schema{
      {"id", [](std::ostream& out, R n) { out << n.id; }},
      {"x", [](std::ostream& out, R n) { out << n.x; }},
      {"y", [](std::ostream& out, R n) { out << n.y; }},
      {"channel_number", [](std::ostream& out, R n) { out << n.c; }},
      {"receiver_channel", [this](std::ostream& out, R n) { out << receiver_channel[n.c]; }},
      {"node_on_reciever_channel", [this](std::ostream& out, R n) { out << node_on_receiver_channel[n.c]; }},
      {"node", [this](std::ostream& out, R n) { out << node_indices[n.c][n.i]; }},
      {"row", [this](std::ostream& out, R n) { out << row_indices[n.c][n.i]; }},
      {"column", [this](std::ostream& out, R n) { out << col_indices[n.c][n.i]; }}};
  auto add_values = [&schema, this](const char* name, const PerNode& values) {
    // values is captured by reference, which stays valid after add_values returns because it
    // refers to a member table of the network, not to a local copy. Passing a temporary here would
    // leave the column with a dangling reference.
    schema.add(name, [&values, this](std::ostream& out, R n) { out << table_value(values[n.c][n.i]); });
  };
  add_values("flow_distance", flow_distances);
  add_values("chi", chis);
  add_values("elevation", elevations);
  add_values("drainage_area", drainage_areas);
  schema.add("n_data_points", [this](std::ostream& out, R n) { out << n_data_points[n.c][n.i]; });
  const std::pair<const char*, const PerNode*> statistics[] = {
      {"m_mean", &m_mean},       {"m_st_dev", &m_st_dev},
      {"m_std_err", &m_std_err}, {"b_mean", &b_mean},
      {"b_st_dev", &b_st_dev},   {"b_std_err", &b_std_err},
      {"DW_mean", &DW_mean},     {"DW_st_dev", &DW_st_dev},
      {"DW_std_err", &DW_std_err}, {"fitted_elev_mean", &fitted_elev_mean},
      {"fitted_elev_st_dev", &fitted_elev_st_dev}, {"fitted_elev_std_err", &fitted_elev_std_err}};
  for (const auto& statistic : statistics)
    add_values(statistic.first, *statistic.second);
  QelOutputFile file(table_name);
  std::ostream& out = file.stream();
  // Set before the header and rows, so that it holds for the coordinates and the table values
  // alike.
  out << std::setprecision(10);
  schema.write_header(out);
  // The header is already written, so without matching statistics the file has its column names
  // and no rows. The test also guards the column functions, which index the tables unchecked.
  if (!statistics_fit_channels())
    qel_warning_stream() << "QelChiNetwork Line 276 you don't seem to have run the monte carlo fitting routine"
                         << std::endl;
  else
  {
    const double half_cell = 0.5 * static_cast<double>(DataResolution);
    // A nudge of 0.0001 cell keeps the points off the cell edges.
    const double nudge = 0.0001 * static_cast<double>(DataResolution);
    long id = 0;
    for (std::size_t c = 0; c < chis.size(); ++c)
      for (std::size_t i = 0; i < node_indices[c].size(); ++i)
      {
        // Rows count from the top, so NRows - row gives the upper edge of the cell, and half a
        // cell is added in x but taken off in y. With a resolution of 10, minimums of 1000 and 500
        // and 100 rows, column 3 and row 2 give the corner 1030, 1480 and the point 1035.001,
        // 1475.001.
        const float corner_x = static_cast<float>(col_indices[c][i]) * DataResolution + XMinimum;
        const float corner_y = static_cast<float>(NRows - row_indices[c][i]) * DataResolution + YMinimum;
        const double x = static_cast<double>(corner_x) + half_cell + nudge;
        const double y = static_cast<double>(corner_y) - half_cell + nudge;
        // The id starts at 1 and runs on across the channels, so it is unique within the table.
        schema.write_row(out, Node{++id, c, i, x, y});
      }
  }
  file.commit();
}

namespace
{
// Keeps inf and nan out of the table, such as the logarithm of a middle area that is zero or
// negative.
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
  qel_notice_stream() << "n channels is: " << elevations.size() << std::endl;
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  int middle_row = -9999, middle_col = -9999;
  float middle_z = NoData, middle_d = NoData, middle_A = NoData;
  for (std::size_t c = 0; c < elevations.size(); ++c)
  {
    const std::vector<float>& z = elevations[c];
    const std::vector<float>& d = distances[c];
    const std::vector<float>& A = areas[c];
    // The one place where the two modes differ; the walk below is the same for both.
    const std::vector<float>& measure = vertical ? z : d;
    const std::size_t n = z.size();
    for (std::size_t i = 0; i < n; ++i)
    {
      std::size_t end = n;
      bool middle_found = false;
      // With a vertical interval of 10 and elevations 100, 97, 94, 91, 88, the start at 100 takes
      // 94 as the middle (first at or below 95) and 88 as the end (first at or below 90).
      for (std::size_t j = i + 1; j < n; ++j)
      {
        // Tested before the end node because one long step can pass both marks, and the same node
        // then serves as both. For a positive interval, a start that finds its end has therefore
        // also found its own middle.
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
      // Drop over distance: 12 lower over a flow distance of 300 gives 0.04. A flat or rising
      // stretch, possible when the interval is horizontal, is set to 1e-10 so that its logarithm
      // is -10 and not undefined.
      float slope = (z[i] - z[end]) / (d[i] - d[end]);
      if (slope <= 0.0f)
        slope = 1e-10f;
      // Drops samples whose area grows too much between start and end. Areas of 1000, 1150 and
      // 1300 give 300 / 1150, about 0.26, which passes a threshold of 0.3 but not 0.2. Written as
      // a negated comparison, it also drops a ratio that is nan.
      if (!(area_change_threshold > (A[end] - A[i]) / middle_A))
        continue;
      // Elevation, distance and area each come as start, middle and end, followed by the slope and
      // the logarithms of middle area and slope. This order, after the channel and the row and
      // column triples, is the file format.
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

// The interval is a drop in elevation, so the samples lie closer together along steep reaches.
void QelChiNetwork::slope_area_extraction_vertical_intervals(float interval, float area_change_threshold,
                                                             std::string file_name)
{
  write_slope_area_intervals(*this, true, interval, area_change_threshold, file_name);
}

// The interval is a flow distance, so the elevation may stay level or rise within it, and the
// slope floor then applies.
void QelChiNetwork::slope_area_extraction_horizontal_intervals(float interval, float area_change_threshold,
                                                               std::string file_name)
{
  write_slope_area_intervals(*this, false, interval, area_change_threshold, file_name);
}
