// Channel-head prediction: heads from the break of chi-elevation profiles
// below sources and valley nodes, heads from planform curvature, and the
// valley stretches below sources. Every operation returns plain node lists
// or grids; a program builds a new network from the heads.
#include "network/QelJunctionNetwork.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "network/QelChannel.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

// ---------------------------------------------------------------------------
// Shared pieces
// ---------------------------------------------------------------------------

std::vector<int> QelJunctionNetwork::uppermost_candidates(const std::vector<int>& candidates,
                                                          const QelFlowInfo& FlowInfo) const
{
  // A candidate survives when its upslope area holds no other candidate
  // node. Counting distinct candidate nodes over the reversed stack answers
  // that for all candidates at once; the count saturates at 2 because only
  // "itself alone" matters. Repeated candidates mark one node, so equal
  // heads never rule each other out.
  const int n_nodes = FlowInfo.get_NDataNodes();
  std::vector<unsigned char> count(static_cast<std::size_t>(n_nodes), 0);
  for (const int candidate : candidates)
    if (candidate >= 0 && candidate < n_nodes)
      count[candidate] = 1;
  // The stack lists a receiver before its donors, so walking it backwards finishes the count of a
  // node before it is passed down. With head A above head B, A keeps 1 and adds it to B's own 1; B
  // reaches 2 and is dropped.
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  for (int p = n_nodes - 1; p >= 0; --p)
  {
    const int node = svector[p];
    const int receiver = receivers[node];
    // A base-level node is its own receiver and would add its count to itself, so a lone candidate
    // there would wrongly reach 2. The cap also keeps the sum within an unsigned char.
    if (receiver != node && count[node] > 0)
      count[receiver] = static_cast<unsigned char>(std::min(2, count[receiver] + count[node]));
  }
  std::vector<int> kept;
  // The range test drops values that are no node, so callers can hand over their candidates
  // unfiltered. The survivors keep the order of the input, and a candidate listed twice comes back
  // twice.
  for (const int candidate : candidates)
    if (candidate >= 0 && candidate < n_nodes && count[candidate] == 1)
      kept.push_back(candidate);
  return kept;
}

// Callers in this code pass the flow distance as Values, so the result is the upslope end at which
// their profiles begin.
int QelJunctionNetwork::farthest_upslope_node(int node, const QelRaster& Values, const QelFlowInfo& FlowInfo) const
{
  // Shared, not copied: the search only reads the values.
  QelRaster shared_values = QelRaster::sharing(Values);
  return FlowInfo.find_farthest_upslope_node(node, shared_values);
}

// Moves down by at most n_steps junctions and returns the last one reached. If there is no next
// junction, the current one is returned rather than NoDataValue, so a valid start gives a result
// that can index JunctionNodes. A count of 0 returns the start.
int QelJunctionNetwork::junction_steps_downstream(int junction, int n_steps, const QelFlowInfo& FlowInfo) const
{
  int current = junction;
  // A base-level junction is its own next junction, so the remaining steps
  // stay there.
  for (int step = 0; step < n_steps; ++step)
  {
    const int next = get_downstream_junction(current, FlowInfo);
    if (next == NoDataValue || next == current)
      break;
    current = next;
  }
  return current;
}

// Turns a number of junctions below the source into the node where its profile ends. On false a
// warning has already been issued and both outputs are untouched, so callers only need to skip the
// source.
bool QelJunctionNetwork::source_profile_end(int Source, int n_junctions_below, bool steps_by_receiver_junction,
                                            const QelFlowInfo& FlowInfo, int& end_node, int& end_junction) const
{
  if (n_junctions_below < 0)
  {
    qel_warning_stream() << "Something has gone wrong, you have a negative number of Junctions." << std::endl;
    return false;
  }
  const int junction = junction_at_node(Source, FlowInfo);
  // With a count of 0 the profile ends on the source itself. This case comes before the junction
  // test, so the source need not be a junction here and end_junction may then be NoDataValue.
  if (n_junctions_below == 0)
  {
    end_node = Source;
    end_junction = junction;
    return true;
  }
  // From here on the number is used to step through the network and to index JunctionNodes, so it
  // has to be a real junction.
  if (!is_junction(junction))
  {
    qel_warning_stream() << "Warning, node " << Source
                         << " is not on a junction of the channel network, so its chi profile "
                         << "has no end; it gives no channel head." << std::endl;
    return false;
  }
  int current = junction;
  // There are two ways of stepping: the grid operations follow the receiver junction, while the
  // chi operations go through get_downstream_junction and stop early at a base level. The flag
  // keeps each caller on its own rule.
  if (steps_by_receiver_junction)
    for (int step = 0; step < n_junctions_below; ++step)
      current = get_Receiver_of_Junction(current);
  else
    current = junction_steps_downstream(junction, n_junctions_below, FlowInfo);
  end_junction = current;
  end_node = JunctionNodes[current];
  return true;
}

int QelJunctionNetwork::chi_profile_head(int start_node, int end_node, int MinSegLength, float A_0, float m_over_n,
                                         const QelFlowInfo& FlowInfo, const QelRaster& Elevation) const
{
  // The constructor takes m_over_n before A_0, and the call below takes A_0 before m_over_n. Both
  // are floats, so a swap compiles without complaint and changes the profile.
  QelChannel profile(start_node, end_node, 0.0f, m_over_n, A_0, FlowInfo, Elevation);
  const int head = profile.calculate_channel_heads(MinSegLength, A_0, m_over_n, FlowInfo);
  // A profile that runs along the edge of the data is cut short by it; a
  // break found on the edge is where the data end, not a channel head.
  if (head >= 0 && head < FlowInfo.get_NDataNodes() &&
      is_edge_or_beside_nodata(FlowInfo.row_of_node(head), FlowInfo.col_of_node(head), FlowInfo))
  {
    qel_warning_stream() << "Warning, the chi profile above node " << end_node
                         << " breaks on the edge of the data at node " << head << "; it gives no channel head."
                         << std::endl;
    return NoDataValue;
  }
  // A result outside the node range skips the edge test, which needs a valid node for its row and
  // column, and is handed on as it is; the list operations sort it out in uppermost_candidates.
  return head;
}

namespace
{
// Returns true when the number is bad, so that callers can leave at once. It has to run before
// anything that looks up the row, column or receiver of the node.
bool report_if_not_a_node(int node, const QelFlowInfo& FlowInfo)
{
  if (node >= 0 && node < FlowInfo.get_NDataNodes())
    return false;
  qel_warning_stream() << "Warning, " << node << " is not a node of the flow routing; it gives no channel head."
                       << std::endl;
  return true;
}
}  // namespace

// ---------------------------------------------------------------------------
// Channel heads from chi profiles
// ---------------------------------------------------------------------------

int QelJunctionNetwork::GetChannelHeadsChiMethodFromSourceNode(int Source, int MinSegLength, float A_0,
                                                               float m_over_n, const QelFlowInfo& FlowInfo,
                                                               const QelRaster& FlowDistance,
                                                               const QelRaster& Elevation,
                                                               int n_junctions_below) const
{
  if (report_if_not_a_node(Source, FlowInfo))
    return NoDataValue;
  // The profile reaches both ways from the source: up to the farthest node draining to it and down
  // past the given number of junctions, so the break may be found above or below the source.
  const int start_node = farthest_upslope_node(Source, FlowDistance, FlowInfo);
  int end_node = NoDataValue, end_junction = NoDataValue;
  if (!source_profile_end(Source, n_junctions_below, false, FlowInfo, end_node, end_junction))
    return NoDataValue;
  return chi_profile_head(start_node, end_node, MinSegLength, A_0, m_over_n, FlowInfo, Elevation);
}

// Differs from the source version in how the lower end is found. The node's receiver must be a
// junction, and the profile ends at the junction after that one. Nodes marked by
// find_valleys_by_rule suit this, as they lie directly above a rise in stream order.
int QelJunctionNetwork::GetChannelHeadsChiMethodFromNode(int NodeIndex, int MinSegLength, float A_0,
                                                         float m_over_n, const QelFlowInfo& FlowInfo,
                                                         const QelRaster& FlowDistance,
                                                         const QelRaster& Elevation) const
{
  if (report_if_not_a_node(NodeIndex, FlowInfo))
    return NoDataValue;
  const int start_node = farthest_upslope_node(NodeIndex, FlowDistance, FlowInfo);
  int receiver = 0;
  FlowInfo.retrieve_receiver_information(NodeIndex, receiver);
  const int junction = junction_at_node(receiver, FlowInfo);
  if (!is_junction(junction))
  {
    qel_warning_stream() << "Warning, the receiver of valley node " << NodeIndex << " is not a junction of the channel "
                         << "network; the node gives no channel head." << std::endl;
    return NoDataValue;
  }
  // This goes one junction beyond the receiver, so the profile includes the whole link below the
  // confluence. At a junction that is its own receiver it ends on that junction.
  const int end_node = JunctionNodes[Receivers[junction]];
  return chi_profile_head(start_node, end_node, MinSegLength, A_0, m_over_n, FlowInfo, Elevation);
}

std::vector<int> QelJunctionNetwork::GetChannelHeadsChiMethodFromSources(std::vector<int> Sources, int MinSegLength,
                                                                         float A_0, float m_over_n,
                                                                         const QelFlowInfo& FlowInfo,
                                                                         const QelRaster& FlowDistance,
                                                                         const QelRaster& Elevation,
                                                                         int n_junctions_below) const
{
  // One candidate is stored per source, failed ones included. They can't be judged one at a time,
  // because whether a head stays depends on the heads found for other sources.
  std::vector<int> candidates;
  candidates.reserve(Sources.size());
  for (std::size_t i = 0; i < Sources.size(); ++i)
  {
    qel_progress_stream() << "Node = " << i + 1 << " of " << Sources.size() << "\r";
    candidates.push_back(GetChannelHeadsChiMethodFromSourceNode(Sources[i], MinSegLength, A_0, m_over_n, FlowInfo,
                                                                FlowDistance, Elevation, n_junctions_below));
  }
  // Profiles of neighbouring sources can share their lower part and break at nested nodes; only
  // the uppermost heads remain. The count reported next is of these heads, not of the sources
  // passed in.
  const std::vector<int> heads = uppermost_candidates(candidates, FlowInfo);
  qel_notice_stream() << "No of source nodes: " << heads.size() << std::endl;
  return heads;
}

std::vector<int> QelJunctionNetwork::GetChannelHeadsChiMethodFromValleys(std::vector<int> ValleyNodes,
                                                                         int MinSegLength, float A_0,
                                                                         float m_over_n, const QelFlowInfo& FlowInfo,
                                                                         const QelRaster& FlowDistance,
                                                                         const QelRaster& Elevation) const
{
  std::vector<int> candidates;
  candidates.reserve(ValleyNodes.size());
  for (std::size_t i = 0; i < ValleyNodes.size(); ++i)
  {
    qel_progress_stream() << "Node = " << i + 1 << " of " << ValleyNodes.size() << "\r";
    candidates.push_back(GetChannelHeadsChiMethodFromNode(ValleyNodes[i], MinSegLength, A_0, m_over_n, FlowInfo,
                                                          FlowDistance, Elevation));
  }
  // Heads from different valley nodes can lie above one another or coincide, so they are compared
  // only once all are known. The reported number is what remains after that.
  const std::vector<int> heads = uppermost_candidates(candidates, FlowInfo);
  qel_notice_stream() << "No of source nodes: " << heads.size() << std::endl;
  return heads;
}

QelIndexRaster QelJunctionNetwork::GetChannelfromDreich(int Source, int, float, float, const QelFlowInfo& FlowInfo,
                                                        const QelRaster& FlowDistance, const QelRaster&,
                                                        std::string, int n_junctions_below) const
{
  // The grid starts out as NoDataValue throughout, so a rejected source still returns a full-sized
  // raster, just without a profile in it.
  TNT::Array2D<int> grid(NRows, NCols, NoDataValue);
  int end_node = NoDataValue, end_junction = NoDataValue;
  // The order of the tests matters: source_profile_end looks up the junction at the source and
  // must not be reached with a number that is no node.
  if (!report_if_not_a_node(Source, FlowInfo) &&
      source_profile_end(Source, n_junctions_below, true, FlowInfo, end_node, end_junction))
  {
    // The raster holds node indices only, so the profile needs no chi.
    const QelIndexChannel profile(farthest_upslope_node(Source, FlowDistance, FlowInfo), end_node, FlowInfo);
    // The node, row and column sequences of a channel run in parallel, so index i means the same
    // cell in all three.
    const std::vector<int>& nodes = profile.get_NodeSequence();
    for (std::size_t i = 0; i < nodes.size(); ++i)
      grid[profile.get_RowSequence()[i]][profile.get_ColSequence()[i]] = nodes[i];
  }
  return raster_of(grid);
}

QelIndexRaster QelJunctionNetwork::GetChannelsDreich(std::vector<int> Sources, int, float, float,
                                                     const QelFlowInfo& FlowInfo, const QelRaster& FlowDistance,
                                                     const QelRaster&, std::string, int n_junctions_below) const
{
  // Each profile writes its own cells straight into the one grid; cells of
  // later sources replace those of earlier ones.
  TNT::Array2D<int> grid(NRows, NCols, NoDataValue);
  for (std::size_t i = 0; i < Sources.size(); ++i)
  {
    qel_progress_stream() << "Node = " << i + 1 << " of " << Sources.size() << "\r";
    const int source = Sources[i];
    int end_node = NoDataValue, end_junction = NoDataValue;
    // A rejected source leaves the grid as earlier sources made it, and the remaining sources are
    // still handled.
    if (report_if_not_a_node(source, FlowInfo) ||
        !source_profile_end(source, n_junctions_below, true, FlowInfo, end_node, end_junction))
      continue;
    const QelIndexChannel profile(farthest_upslope_node(source, FlowDistance, FlowInfo), end_node, FlowInfo);
    const std::vector<int>& nodes = profile.get_NodeSequence();
    for (std::size_t k = 0; k < nodes.size(); ++k)
      grid[profile.get_RowSequence()[k]][profile.get_ColSequence()[k]] = nodes[k];
  }
  return raster_of(grid);
}

void QelJunctionNetwork::write_valley_hilltop_chi_profiles_to_csv(std::vector<int> Sources, float A_0,
                                                                  float m_over_n, const QelFlowInfo& FlowInfo,
                                                                  const QelRaster& FlowDistance,
                                                                  const QelRaster& Elevation, int n_junctions_below,
                                                                  std::string path, std::string prefix) const
{
  for (const int source : Sources)
  {
    int end_node = NoDataValue, end_junction = NoDataValue;
    // A source that is no node or has no profile end writes no file, and the loop goes on with the
    // next.
    if (report_if_not_a_node(source, FlowInfo) ||
        !source_profile_end(source, n_junctions_below, false, FlowInfo, end_node, end_junction))
      continue;
    // Unlike the grid operations, this needs a QelChannel with elevation and chi settings, since
    // the profile itself is written out.
    QelChannel profile(farthest_upslope_node(source, FlowDistance, FlowInfo), end_node, 0.0f, m_over_n, A_0,
                       FlowInfo, Elevation);
    profile.write_channel_to_csv(path, prefix + "_chan_profile_" + itoa(end_junction), FlowDistance);
  }
}

// ---------------------------------------------------------------------------
// Channel nodes from the binned chi-elevation profile above a junction
// ---------------------------------------------------------------------------

namespace
{
// The regression scan and the line through the low bins, over bins of
// mean chi `chi` and elevation statistic `statistic`.
std::vector<float> fitted_bin_line(const std::vector<float>& chi, const std::vector<float>& statistic)
{
  const int n_bins = static_cast<int>(chi.size());
  // A tenth of the bins is kept clear at either end, by integer division: 40 bins give a margin of
  // 4, so the fits use the first 4 to the first 36 bins. Below 10 bins the margin is 0, and the
  // test inside the loop is what keeps out fits with too few points.
  const int margin = n_bins / 10;
  float best_r2 = 0.0f;
  float threshold = 0.0f;
  std::vector<float> residuals;
  for (int i = margin; i <= n_bins - margin; ++i)
  {
    // Fewer than two bins give no line.
    if (i < 2)
      continue;
    const std::vector<float> x(chi.begin(), chi.begin() + i);
    const std::vector<float> y(statistic.begin(), statistic.begin() + i);
    const std::vector<float> fit = simple_linear_regression(x, y, residuals);
    // The third entry of the fit is the score that is compared. The strict test keeps the shorter
    // run on a tie and ignores fits that score 0 or less, so the threshold stays 0 when no fit
    // counts.
    if (fit.size() >= 3 && fit[2] > best_r2)
    {
      best_r2 = fit[2];
      // Only the statistic of the last bin in the best run is remembered: if the first 12 bins
      // score best, the threshold is statistic[11]. What follows is decided by value, not by
      // position.
      threshold = statistic[i - 1];
    }
  }

  // A bin with a statistic of 0 is not used as a point of the line. Since the test goes by value,
  // a bin above the best run still counts as low when it does not exceed the threshold.
  auto is_low = [&](int k) { return statistic[k] <= threshold && statistic[k] != 0.0f; };
  int last_low = 0;
  for (int k = 0; k < n_bins; ++k)
    if (is_low(k))
      last_low = k;
  // The line starts at bin 0 if that bin is low, otherwise at chi 0 and value 0. It runs through
  // the last low bin.
  const float origin_chi = (n_bins > 0 && is_low(0)) ? chi[0] : 0.0f;
  const float origin_value = (n_bins > 0 && is_low(0)) ? statistic[0] : 0.0f;
  const float top_chi = n_bins > 0 ? chi[last_low] : 0.0f;
  const float top_value = n_bins > 0 ? statistic[last_low] : 0.0f;
  // A line through a single point has no slope; it is taken flat.
  const float run = top_chi - origin_chi;
  const float slope = run != 0.0f ? (top_value - origin_value) / run : 0.0f;

  // Bins up to the threshold keep their own statistic, and the others lie on the extended line.
  // With points (0.5, 100) and (4.5, 180) the slope is 20, so a higher bin at chi 6 gets 180 - 90
  // + 120 = 210.
  std::vector<float> fitted(static_cast<std::size_t>(n_bins));
  for (int k = 0; k < n_bins; ++k)
    fitted[k] = statistic[k] <= threshold ? statistic[k] : top_value - top_chi * slope + chi[k] * slope;
  return fitted;
}
}  // namespace

void QelJunctionNetwork::classify_upslope_nodes_by_chi_bins(int JunctionNumber, float A_0, float m_over_n,
                                                            float bin_width, const QelFlowInfo& FlowInfo,
                                                            const QelRaster& Elevation, bool write_profile_files,
                                                            std::vector<int>& upslope_nodes,
                                                            std::vector<int>& is_channel) const
{
  // Checked first because the number indexes JunctionNodes directly below.
  if (!is_junction(JunctionNumber))
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork: junction " + std::to_string(JunctionNumber) +
              " is not a junction of the channel network.");
  // Written as a negated comparison so that NaN is rejected too; a test for a width of 0 or less
  // would let it through to the division.
  if (!(bin_width > 0.0f))
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork: the chi bin width must be positive; you gave " +
              dtoa(bin_width) + ".");
  // This list sets the order for everything that follows: chi, elevation and is_channel hold the
  // value of a node at the node's position in upslope_nodes.
  upslope_nodes = FlowInfo.get_upslope_nodes(JunctionNodes[JunctionNumber]);
  const std::vector<float> chi = FlowInfo.get_upslope_chi(upslope_nodes, m_over_n, A_0);
  std::vector<float> elevation(upslope_nodes.size());
  for (std::size_t i = 0; i < upslope_nodes.size(); ++i)
    elevation[i] =
        Elevation.get_data_element(FlowInfo.row_of_node(upslope_nodes[i]), FlowInfo.col_of_node(upslope_nodes[i]));

  // bin_data fills a long row of float vectors of the same type, so the compiler can't catch
  // swapped arguments. Of these, mean_chi, mean_elevation, mid_points, median_elevation and
  // se_elevation are read afterwards.
  std::vector<float> mean_chi, mean_elevation, mid_points, median_elevation, sd_chi, sd_elevation, se_chi,
      se_elevation;
  std::vector<int> counts;
  float unused = 0.0f;
  bin_data(chi, elevation, bin_width, mean_chi, mean_elevation, mid_points, median_elevation, sd_chi, sd_elevation,
           se_chi, se_elevation, counts, unused, static_cast<float>(NoDataValue));
  // The binned elevation statistic that the line is fitted to and compared
  // with node elevations: the median elevation of each bin.
  const std::vector<float>& statistic = median_elevation;
  const std::vector<float> fitted = fitted_bin_line(mean_chi, statistic);
  const int n_bins = static_cast<int>(mean_chi.size());
  // The bins start at the lowest chi rounded down to a multiple of the bin
  // width, which is 0 here (the junction's own node); a node beyond the last
  // bin (rounding at the top) is read in the last one.
  const float lower_edge = mid_points.empty() ? 0.0f : mid_points[0] - 0.5f * bin_width;

  // Every node gets an entry even when there are no bins. The n_bins test in the loop condition is
  // needed because std::clamp is undefined when its upper limit, here -1, lies below its lower
  // one.
  is_channel.assign(upslope_nodes.size(), 0);
  for (std::size_t i = 0; i < upslope_nodes.size() && n_bins > 0; ++i)
  {
    // With a lower edge of 0 and a width of 0.5, a chi of 1.3 gives 2.6 and thus bin 2. With 10
    // bins, a chi of exactly 5.0 gives 10 and is moved back to bin 9.
    const int bin = std::clamp(static_cast<int>(std::floor((chi[i] - lower_edge) / bin_width)), 0, n_bins - 1);
    // Both conditions must hold: chi no greater than the mean chi of the bin, and elevation at or
    // above the fitted value. For a bin with mean chi 1.25 and fitted value 200, a node at chi 1.1
    // and elevation 205 is marked, while one at chi 1.4 is not.
    if (mean_chi[bin] >= chi[i] && elevation[i] >= fitted[bin])
      is_channel[i] = 1;
  }

  // Only the grid operation asks for the files; the source-node operation gets the same
  // classification without touching the disk.
  if (!write_profile_files)
    return;
  const std::string suffix = itoa(JunctionNumber) + ".txt";
  // One row per upslope node, with chi and then elevation, in the order of upslope_nodes. The
  // junction number in the file name keeps the profiles of different junctions apart.
  QelOutputFile all_nodes("chi_profile_all_" + suffix);
  for (std::size_t i = 0; i < upslope_nodes.size(); ++i)
    all_nodes.stream() << chi[i] << " " << elevation[i] << "\n";
  all_nodes.commit();
  QelOutputFile bins("chi_profile_" + suffix);
  // Bins whose mean chi is 0 are left out. The columns are mean chi, mean elevation, median
  // elevation, the elevation's standard error and the fitted value; readers of the file depend on
  // this order.
  for (int k = 0; k < n_bins; ++k)
    if (mean_chi[k] != 0.0f)
      bins.stream() << mean_chi[k] << " " << mean_elevation[k] << " " << statistic[k] << " " << se_elevation[k]
                    << " " << fitted[k] << "\n";
  bins.commit();
}

TNT::Array2D<int> QelJunctionNetwork::GetChannelHeadsChiMethodAllPixels(int JunctionNumber, float A_0,
                                                                        float m_over_n, float bin_width,
                                                                        const QelFlowInfo& FlowInfo,
                                                                        const QelRaster& Elevation) const
{
  // Returns the whole classification rather than head nodes: NoDataValue outside the area draining
  // to the junction, 0 for upslope nodes that were not marked and 1 for marked ones. As a side
  // effect it writes the two profile files.
  std::vector<int> upslope_nodes, is_channel;
  classify_upslope_nodes_by_chi_bins(JunctionNumber, A_0, m_over_n, bin_width, FlowInfo, Elevation, true,
                                     upslope_nodes, is_channel);
  TNT::Array2D<int> grid(NRows, NCols, NoDataValue);
  for (std::size_t i = 0; i < upslope_nodes.size(); ++i)
    grid[FlowInfo.row_of_node(upslope_nodes[i])][FlowInfo.col_of_node(upslope_nodes[i])] = is_channel[i];
  return grid;
}

std::vector<int> QelJunctionNetwork::GetSourceNodesChiMethodAllPixels(int JunctionNumber, float A_0, float m_over_n,
                                                                      float bin_width, const QelFlowInfo& FlowInfo,
                                                                      const QelRaster& Elevation) const
{
  // Works in two stages: the classification marks single nodes by chi and elevation without regard
  // to flow paths, then uppermost_candidates keeps those marked nodes that have no other marked
  // node upslope.
  std::vector<int> upslope_nodes, is_channel;
  classify_upslope_nodes_by_chi_bins(JunctionNumber, A_0, m_over_n, bin_width, FlowInfo, Elevation, false,
                                     upslope_nodes, is_channel);
  std::vector<int> channel_nodes;
  for (std::size_t i = 0; i < upslope_nodes.size(); ++i)
    if (is_channel[i] == 1)
      channel_nodes.push_back(upslope_nodes[i]);
  qel_notice_stream() << "No of channel nodes: " << channel_nodes.size() << std::endl;
  const std::vector<int> sources = uppermost_candidates(channel_nodes, FlowInfo);
  qel_notice_stream() << "No of source nodes: " << sources.size() << std::endl;
  return sources;
}

// ---------------------------------------------------------------------------
// Channel heads from curvature
// ---------------------------------------------------------------------------

std::vector<int> QelJunctionNetwork::calculate_pelletier_channel_heads_HRV(
    const QelFlowInfo& FlowInfo, TNT::Array2D<float> Elevation, float curvature_threshold,
    const TNT::Array2D<float>& ThresholdCurvature, const TNT::Array2D<float>& ConvergenceCurvature) const
{
  // A seed must exceed the threshold in one curvature grid and be positive in the other. The
  // convergence test also upholds what identify_upstream_limits assumes of its seeds.
  std::vector<int> seed_rows, seed_cols;
  std::vector<float> seed_elevations;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (ThresholdCurvature[row][col] > curvature_threshold && ConvergenceCurvature[row][col] > 0.0f)
      {
        seed_rows.push_back(row);
        seed_cols.push_back(col);
        seed_elevations.push_back(Elevation[row][col]);
      }

  std::vector<float> sorted_elevations;
  std::vector<std::size_t> order;
  // The same order is applied to rows and columns, which keeps each pair together. The search
  // gives the same set of heads for any seed order; the sort makes the returned list run from the
  // highest head to the lowest.
  matlab_float_sort_descending(seed_elevations, sorted_elevations, order);
  matlab_int_reorder(seed_rows, order, seed_rows);
  matlab_int_reorder(seed_cols, order, seed_cols);
  return identify_upstream_limits(FlowInfo, Elevation, seed_rows, seed_cols, ConvergenceCurvature);
}

std::vector<int> QelJunctionNetwork::identify_upstream_limits(const QelFlowInfo& FlowInfo,
                                                              const TNT::Array2D<float>& Elevation,
                                                              std::vector<int> seed_rows, std::vector<int> seed_cols,
                                                              const TNT::Array2D<float>& ConvergenceCurvature) const
{
  // Rows and columns are read as pairs by one index, so lists of unequal length can't be used.
  if (seed_rows.size() != seed_cols.size())
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::identify_upstream_limits: " + std::to_string(seed_rows.size()) +
              " seed rows but " + std::to_string(seed_cols.size()) + " seed columns.");
  const float nodata = static_cast<float>(NoDataValue);
  auto has_elevation = [&](int row, int col) { return Elevation[row][col] != nodata; };
  auto on_outer_ring = [&](int row, int col) {
    return row == 0 || col == 0 || row == NRows - 1 || col == NCols - 1;
  };
  auto inside = [&](int row, int col) { return row >= 0 && row < NRows && col >= 0 && col < NCols; };

  // Channel status moves from a cell with a positive count to each strictly
  // lower neighbour in convergent ground; it never moves between equal
  // elevations. A cell's count is positive exactly when a seed reaches it by
  // such strictly descending steps, so a search from the seeds finds every
  // positive cell in one visit each, whatever the order of equal
  // elevations, and gives the same counts as passing status cell by cell
  // from the highest elevation down.
  std::vector<unsigned char> positive(static_cast<std::size_t>(NRows) * NCols, 0);
  // The row is widened before the multiplication: 50000 rows of 50000 columns make 2.5 billion
  // cells, more than a 32-bit int can hold.
  auto index_of = [&](int row, int col) { return static_cast<std::size_t>(row) * NCols + col; };
  std::deque<std::size_t> to_pass_on;
  for (std::size_t s = 0; s < seed_rows.size(); ++s)
  {
    const int row = seed_rows[s], col = seed_cols[s];
    // Checked before the first use of the cell, since neither the grids nor the flag vector test
    // their index here.
    if (!inside(row, col))
      qel_fatal("\nFATAL ERROR: QelJunctionNetwork::identify_upstream_limits: the seed at row " +
                std::to_string(row) + ", column " + std::to_string(col) + " lies outside the grid.");
    // The flag is set when a cell is queued, not when it is taken out, so repeated seeds and cells
    // reached from several sides enter the queue only once.
    if (!positive[index_of(row, col)])
    {
      positive[index_of(row, col)] = 1;
      to_pass_on.push_back(index_of(row, col));
    }
  }
  while (!to_pass_on.empty())
  {
    const std::size_t cell = to_pass_on.front();
    to_pass_on.pop_front();
    const int row = static_cast<int>(cell / NCols), col = static_cast<int>(cell % NCols);
    // Such cells can be positive but pass nothing on. Leaving out the outer ring also guarantees
    // that all eight neighbours read below lie inside the grid, which is why there is no bounds
    // test there.
    if (!has_elevation(row, col) || on_outer_ring(row, col))
      continue;
    for (int d = 0; d < 8; ++d)
    {
      const int r = row + QelD8::RowOffset[d], c = col + QelD8::ColOffset[d];
      if (!has_elevation(r, c) || !(Elevation[r][c] < Elevation[row][col]) || !(ConvergenceCurvature[r][c] > 0.0f))
        continue;
      if (!positive[index_of(r, c)])
      {
        positive[index_of(r, c)] = 1;
        to_pass_on.push_back(index_of(r, c));
      }
    }
  }

  // A seed keeps its count of 1 when no positive, passing neighbour lies
  // above it (a seed is convergent, or it would not be a seed).
  auto fed_by_a_channel_cell = [&](int row, int col) {
    if (!has_elevation(row, col) || !(ConvergenceCurvature[row][col] > 0.0f))
      return false;
    for (int d = 0; d < 8; ++d)
    {
      const int r = row + QelD8::RowOffset[d], c = col + QelD8::ColOffset[d];
      // The same conditions as in the search, seen from the lower cell. If they drifted apart, a
      // seed could be dropped because of a neighbour that passes nothing on. The bounds test comes
      // first because a seed may lie on the outer ring. A seed at 100 with a positive neighbour at
      // 102 is fed; one whose positive neighbours are also at 100 is not.
      if (inside(r, c) && positive[index_of(r, c)] && has_elevation(r, c) && !on_outer_ring(r, c) &&
          Elevation[row][col] < Elevation[r][c])
        return true;
    }
    return false;
  };
  std::vector<int> heads;
  int without_node = 0;
  for (std::size_t s = 0; s < seed_rows.size(); ++s)
  {
    const int row = seed_rows[s], col = seed_cols[s];
    // A seed fed from above is part of a channel that begins higher up, so it is no head.
    if (fed_by_a_channel_cell(row, col))
      continue;
    // A cell can have curvature without taking part in the flow routing, and then there is no node
    // index to return. These are counted and reported in one warning after the loop.
    if (!FlowInfo.is_node_cell(row, col))
    {
      ++without_node;
      continue;
    }
    heads.push_back(FlowInfo.retrieve_node_from_row_and_column(row, col));
  }
  if (without_node > 0)
    qel_warning_stream().counting(without_node)
        << "Warning, " << without_node << " channel heads lie on cells without a node of the flow routing; "
        << "they are left out." << std::endl;
  return heads;
}

// The unnamed float is not used: the threshold comes from the spread of the curvature grid itself,
// so callers can't tune the result through that argument.
std::vector<int> QelJunctionNetwork::calculate_pelletier_channel_heads(float, const QelFlowInfo& FlowInfo,
                                                                       const TNT::Array2D<float>& Curvature) const
{
  qel_notice_stream() << "Getting Pelletier channel heads" << std::endl;
  const float nodata = static_cast<float>(NoDataValue);
  // Summed in double precision: float sums over millions of cells lose the
  // small terms.
  double sum = 0;
  long long count = 0;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (Curvature[row][col] != nodata)
      {
        sum += Curvature[row][col];
        ++count;
      }
  // An empty grid would divide by zero here; the mean is set to 0 and the threshold below handles
  // the case.
  const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
  // A second pass is needed because the deviations are taken from the finished mean. Dividing by
  // count rather than count - 1 below gives the population form of the deviation.
  double squares = 0;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (Curvature[row][col] != nodata)
        squares += (Curvature[row][col] - mean) * (Curvature[row][col] - mean);
  // The threshold is three standard deviations, not the mean plus three. A
  // grid without data has no threshold that any cell passes.
  const float threshold =
      count > 0 ? 3.0f * static_cast<float>(std::sqrt(squares / static_cast<double>(count)))
                : std::numeric_limits<float>::infinity();
  qel_notice_stream() << "Got standard deviation" << std::endl;

  std::vector<int> channel_nodes;
  // With a standard deviation of 0.02, a cell needs a curvature above 0.06, whatever the mean is.
  // Cells outside the flow routing are passed over, as they have no node index.
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (Curvature[row][col] != nodata && Curvature[row][col] > threshold && FlowInfo.is_node_cell(row, col))
        channel_nodes.push_back(FlowInfo.retrieve_node_from_row_and_column(row, col));
  qel_notice_stream() << "Got channel nodes" << std::endl;

  for (std::size_t i = 0; i < channel_nodes.size(); ++i)
    qel_progress_stream() << "\t\t node " << i << "/" << channel_nodes.size() << "\r";
  // Neighbouring cells along one hollow often pass the threshold together; this keeps only the
  // topmost node of each such run.
  const std::vector<int> sources = uppermost_candidates(channel_nodes, FlowInfo);
  qel_notice_stream() << "Got source nodes" << std::endl;
  qel_notice_stream() << "No of channel nodes: " << channel_nodes.size() << " No of source nodes: " << sources.size()
                      << std::endl;
  return sources;
}

// ---------------------------------------------------------------------------
// Valleys
// ---------------------------------------------------------------------------

TNT::Array2D<int> QelJunctionNetwork::find_valleys_by_rule(const QelFlowInfo& FlowInfo,
                                                           const std::vector<int>& Sources, int run_length,
                                                           const std::function<bool(int, int)>& stops,
                                                           const std::function<bool(int, int)>& counts) const
{
  // Each source is followed downstream until more than run_length cells in a row satisfy the
  // counts rule; that stretch is a valley. The walk then goes on to the end of its link and stores
  // a junction number there. The result is therefore a sparse grid, with NoDataValue in all other
  // cells.
  qel_notice_stream() << "No of sources: " << Sources.size() << std::endl;
  TNT::Array2D<int> result(NRows, NCols, NoDataValue);
  // The two kinds of marks must stay apart. searched covers the hunt for a long enough run, walked
  // the descent afterwards. If they shared one grid, a descent would be halted by cells that an
  // earlier source had merely searched without success.
  TNT::Array2D<int> searched(NRows, NCols, 0);
  TNT::Array2D<int> walked(NRows, NCols, 0);
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  auto order_of = [&](int node) { return StreamOrderArray[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)]; };

  for (const int source : Sources)
  {
    // The source indexes the receivers directly, so a bad number is skipped and the others are
    // still searched.
    if (source < 0 || source >= FlowInfo.get_NDataNodes())
    {
      qel_warning_stream() << "Warning, the source " << source << " is not a node of the flow routing; skipping it."
                           << std::endl;
      continue;
    }
    int run = 0;
    int current = source;
    while (true)
    {
      const int row = FlowInfo.row_of_node(current), col = FlowInfo.col_of_node(current);
      const int receiver = receivers[current];
      // Tested before the cell is marked or counted, so a walk that leaves the data ends there and
      // the source gives no valley.
      if (stops(row, col))
        break;
      searched[row][col] = 1;
      // A cell that fails the rule resets the run, so only unbroken stretches count. The run has
      // to exceed run_length: with 3, the cells yes, yes, no, yes, yes, yes, yes give runs 1, 2,
      // 0, 1, 2, 3, 4 and the valley is found at the seventh cell.
      run = counts(row, col) ? run + 1 : 0;
      if (run > run_length)
      {
        // Down to the end of the stretch's link: the first node whose
        // receiver has a higher order. The walk marks stop it where an
        // earlier walk went on (a base level is its own receiver).
        int node = current;
        while (true)
        {
          // Marked before the receiver is examined, so that a base level, whose receiver is
          // itself, finds its own mark and stops instead of looping.
          walked[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)] = 1;
          const int next = receivers[node];
          // The number is stored on the last node before the order rises, so it still belongs to
          // the tributary and not to the larger channel it joins. A descent that meets a base
          // level or an earlier descent stores nothing of its own.
          if (order_of(node) < order_of(next))
          {
            result[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)] =
                find_upstream_junction_from_channel_nodeindex(node, FlowInfo);
            break;
          }
          if (walked[FlowInfo.row_of_node(next)][FlowInfo.col_of_node(next)] == 1)
            break;
          node = next;
        }
        // Leaves the outer walk as well, so a source yields at most one valley stretch, the first
        // one below it.
        break;
      }
      // Cells searched earlier are not searched again, so a source that joins an earlier path
      // above any long enough run ends here. A base level ends here too, because its receiver is
      // the cell just marked.
      if (searched[FlowInfo.row_of_node(receiver)][FlowInfo.col_of_node(receiver)] == 1)
        break;
      current = receiver;
    }
  }
  return result;
}

TNT::Array2D<int> QelJunctionNetwork::find_valleys(const QelFlowInfo& FlowInfo, const TNT::Array2D<float>& Curvature,
                                                   std::vector<int> Sources, int run_length,
                                                   float curvature_threshold) const
{
  const float nodata = static_cast<float>(NoDataValue);
  // The walk ends where curvature has no data, and a cell counts only when strictly above the
  // single threshold. The rules hold references to local variables, which is fine because they are
  // used only during this call.
  return find_valleys_by_rule(
      FlowInfo, Sources, run_length, [&](int row, int col) { return Curvature[row][col] == nodata; },
      [&](int row, int col) { return Curvature[row][col] > curvature_threshold; });
}

TNT::Array2D<int> QelJunctionNetwork::find_valleys_adaptive_threshold(const QelFlowInfo& FlowInfo,
                                                                      const TNT::Array2D<float>& Curvature,
                                                                      std::vector<int> Sources, int run_length,
                                                                      const TNT::Array2D<float>& ThresholdGrid) const
{
  const float nodata = static_cast<float>(NoDataValue);
  // Same walk as find_valleys, but each cell is compared with its own entry in ThresholdGrid, so
  // that grid must cover the same rows and columns as Curvature.
  return find_valleys_by_rule(
      FlowInfo, Sources, run_length, [&](int row, int col) { return Curvature[row][col] == nodata; },
      [&](int row, int col) { return Curvature[row][col] > ThresholdGrid[row][col]; });
}

TNT::Array2D<int> QelJunctionNetwork::find_valleys_using_channel_mask(const QelFlowInfo& FlowInfo,
                                                                      const TNT::Array2D<int>& ChannelMask,
                                                                      std::vector<int> Sources,
                                                                      int run_length) const
{
  // Here the mask replaces curvature: NoDataValue ends the walk, 1 extends the run, and any other
  // value, such as 0, resets the run while the walk goes on.
  return find_valleys_by_rule(
      FlowInfo, Sources, run_length, [&](int row, int col) { return ChannelMask[row][col] == NoDataValue; },
      [&](int row, int col) { return ChannelMask[row][col] == 1; });
}
