/*
 * Builds a channel's long profile from a node list and fits straight lines to it. The node list
 * runs from the upstream start to the downstream end, and elevation, chi and drainage area are
 * parallel vectors indexed by the same position. Construction first traces or copies the nodes and
 * then fills the vectors, with chi summed from the last node upwards. The chi-based fits need
 * Elevation filled beforehand, and both the head search and the m/n search overwrite Chi as they
 * run.
 */
#include "network/QelChannel.hpp"

#include <algorithm>
#include <cmath>

#include "flow/QelChiStep.hpp"
#include "segments/QelMostLikelyPartitionsFinder.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void QelChannel::create_QelC(int start_node, int end_node, float downstream_chi, float m_over_n, float A_0,
                             const QelFlowInfo& FlowInfo, const QelRaster& ElevationRaster)
{
  // Tracing must come first, because fill_properties takes its length, rows and columns from the
  // traced sequences. The null raster makes the areas come from contributing cell counts.
  create_QelC(start_node, end_node, FlowInfo);
  fill_properties(downstream_chi, m_over_n, A_0, FlowInfo, ElevationRaster, nullptr);
}

void QelChannel::create_QelC(int start_node, int end_node, float downstream_chi, float m_over_n, float A_0,
                             const QelFlowInfo& FlowInfo, const QelRaster& ElevationRaster,
                             const QelRaster& AreaRaster)
{
  create_QelC(start_node, end_node, FlowInfo);
  // The same raster supplies both the stored DrainageArea and the weights in chi, so the two
  // agree.
  fill_properties(downstream_chi, m_over_n, A_0, FlowInfo, ElevationRaster, &AreaRaster);
}

void QelChannel::create_QelC(float downstream_chi, float m_over_n, float A_0, const QelIndexChannel& InChann,
                             const QelFlowInfo& FlowInfo, const QelRaster& ElevationRaster)
{
  // Assigns only the index channel part of this object; the three property vectors keep their old
  // contents until fill_properties replaces them. The node indices must belong to FlowInfo, which
  // is used to look up their cells.
  static_cast<QelIndexChannel&>(*this) = InChann;
  copy_grid_header(FlowInfo);
  fill_properties(downstream_chi, m_over_n, A_0, FlowInfo, ElevationRaster, nullptr);
}

void QelChannel::create_QelC(int start_junction, int start_node, int end_junction, int end_node,
                             const QelFlowInfo& FlowInfo)
{
  // Emptied so that values of an earlier channel cannot be paired with the new nodes.
  Elevation.clear();
  Chi.clear();
  DrainageArea.clear();
  copy_grid_header(FlowInfo);
  // The trace gets no nodes as arguments, so the ends are stored in the object before it is
  // called.
  StartJunction = start_junction;
  StartNode = start_node;
  EndJunction = end_junction;
  EndNode = end_node;
  trace_from_start_to_end(FlowInfo, false);
}

void QelChannel::create_QelC(int start_node, int end_node, const QelFlowInfo& FlowInfo)
{
  // Only nodes are given here, so both junction fields are set to -1.
  create_QelC(-1, start_node, -1, end_node, FlowInfo);
}

void QelChannel::create_QelC(const QelIndexChannel& InChann)
{
  Elevation.clear();
  Chi.clear();
  DrainageArea.clear();
  // Without a FlowInfo the grid header is the one that comes with InChann.
  static_cast<QelIndexChannel&>(*this) = InChann;
}

// ---------------------------------------------------------------------------
// Elevation, drainage area and chi
// ---------------------------------------------------------------------------

float QelChannel::area_of_node(int position, const QelFlowInfo& FlowInfo, const QelRaster* AreaRaster) const
{
  // position counts along the channel and is not a node index. The raster value is used as it
  // stands, so it must be in the unit of A_0.
  if (AreaRaster != nullptr)
    return AreaRaster->get_data_element(RowSequence[position], ColSequence[position]);
  return area_of_cells(FlowInfo.get_NContributingNodes()[NodeSequence[position]]);
}

std::vector<float> QelChannel::integrate_chi(float downstream_chi, float m_over_n, float A_0,
                                             const QelFlowInfo& FlowInfo, const QelRaster* AreaRaster) const
{
  const int n = get_n_nodes_in_channel();
  // The last node keeps downstream_chi, since the loop starts one above it. An empty channel gives
  // an empty vector and a single node just the start value.
  std::vector<float> chi(n, downstream_chi);
  const float cardinal = DataResolution;
  const float diagonal = QelD8::DiagonalLength * DataResolution;
  const float nodata = static_cast<float>(NoDataValue);
  // Each node adds the length of its own step to its receiver, weighted by
  // its own drainage area. A node without a positive area (a zero or nodata
  // cell of an area raster) has no chi, and neither has anything above it.
  bool broken = false;
  // Runs from the outlet end upwards because each value builds on chi[i + 1].
  for (int i = n - 2; i >= 0; --i)
  {
    int row = 0, col = 0;
    FlowInfo.retrieve_current_row_and_col(NodeSequence[i], row, col);
    // A flow length code of 2 marks a diagonal step; other codes take the cardinal length.
    const float dx = FlowInfo.retrieve_flow_length_code_of_cell(row, col) == 2 ? diagonal : cardinal;
    const float area = area_of_node(i, FlowInfo, AreaRaster);
    if (!broken && area > 0)
    {
      // By the formula in the header, a step of 10 with A_0 1, area 10000 and m/n 0.5 adds 10 *
      // 0.01 = 0.1.
      const float step = qel_chi_step_own_area(dx, area, m_over_n, A_0);
      chi[i] = step + chi[i + 1];
      // A sum that overflows or becomes NaN also breaks the chain. Once set, the flag stays set,
      // so the nodata number is never added to as if it were a chi value.
      broken = !std::isfinite(chi[i]);
    }
    else
    {
      broken = true;
    }
    if (broken)
      chi[i] = nodata;
  }
  return chi;
}

void QelChannel::fill_properties(float downstream_chi, float m_over_n, float A_0, const QelFlowInfo& FlowInfo,
                                 const QelRaster& ElevationRaster, const QelRaster* AreaRaster)
{
  const int n = get_n_nodes_in_channel();
  // Collected in local vectors and swapped in at the end, one entry per node. A node whose area is
  // not positive keeps that area here even though its chi is nodata.
  std::vector<float> elevation(n), area(n);
  for (int i = 0; i < n; ++i)
  {
    elevation[i] = ElevationRaster.get_data_element(RowSequence[i], ColSequence[i]);
    area[i] = area_of_node(i, FlowInfo, AreaRaster);
  }
  Chi = integrate_chi(downstream_chi, m_over_n, A_0, FlowInfo, AreaRaster);
  Elevation.swap(elevation);
  DrainageArea.swap(area);
}

void QelChannel::calculate_chi(float downstream_chi, float m_over_n, float A_0, const QelFlowInfo& FlowInfo)
{
  // Elevation and DrainageArea are untouched, so the stored areas need not be the ones used for
  // this chi.
  Chi = integrate_chi(downstream_chi, m_over_n, A_0, FlowInfo, nullptr);
}

void QelChannel::calculate_chi(float downstream_chi, float m_over_n, float A_0, const QelRaster& AreaRaster,
                               const QelFlowInfo& FlowInfo)
{
  Chi = integrate_chi(downstream_chi, m_over_n, A_0, FlowInfo, &AreaRaster);
}

QelIndexRaster QelChannel::print_channel_to_IndexRaster(const QelFlowInfo& FlowInfo)
{
  copy_grid_header(FlowInfo);
  // The header is copied first because NRows and NCols, which size this grid, come from it.
  TNT::Array2D<int> grid(NRows, NCols, NoDataValue);
  mark_cells(grid, true);
  return raster_of(grid);
}

// ---------------------------------------------------------------------------
// Profile analyses
// ---------------------------------------------------------------------------

namespace
{
// Positions first ... last (both included) of a vector.
std::vector<float> slice(const std::vector<float>& values, int first, int last)
{
  // The extra 1 is there because the end iterator is exclusive: positions 2 to 4 give three
  // values. With last equal to first - 1 the slice is empty.
  return std::vector<float>(values.begin() + first, values.begin() + last + 1);
}
}  // namespace

std::vector<float> QelChannel::calculate_channel_slopes(int window_size, const QelRaster& FlowDistance) const
{
  const int n = get_n_nodes_in_channel();
  std::vector<float> distance(n);
  for (int i = 0; i < n; ++i)
    distance[i] = FlowDistance.get_data_element(RowSequence[i], ColSequence[i]);
  // Integer division makes an even window act like the next smaller odd one: 5 gives two nodes on
  // each side, 4 gives one. Sizes of 1 and 2 leave a single node, so a line needs at least 3.
  const int half = (window_size - 1) / 2;
  std::vector<float> slopes;
  slopes.reserve(n);
  std::vector<float> residuals;
  for (int k = 0; k < n; ++k)
  {
    const int first = std::max(0, k - half);
    const int last = std::min(n - 1, k + half);
    const std::vector<float> fit =
        simple_linear_regression(slice(distance, first, last), slice(Elevation, first, last), residuals);
    // The regression's first entry is the slope; its sign is dropped.
    slopes.push_back(std::fabs(fit[0]));
  }
  return slopes;
}

int QelChannel::calculate_channel_heads(int minimum_segment_length, float A_0, float m_over_n,
                                        const QelFlowInfo& FlowInfo)
{
  calculate_chi(0, m_over_n, A_0, FlowInfo);
  const int n = get_n_nodes_in_channel();
  // Both pieces keep at least s nodes. With 100 nodes and s 10 the break runs from position 10 to
  // 90; with 15 nodes no split fits and the result is NoDataValue.
  const int s = minimum_segment_length;
  float best_score = 0;
  float best_elevation = 0;
  bool found = false;
  std::vector<float> residuals;
  // The lower (downstream) piece runs from j to the end, the upper from the
  // top to j - 1. A fit of fewer than two distinct points gives no R^2 or
  // Durbin-Watson statistic; such a split cannot score.
  for (int j = std::max(s, 1); s <= n - s && j <= n - s; ++j)
  {
    const std::vector<float> lower = simple_linear_regression(slice(Chi, j, n - 1), slice(Elevation, j, n - 1), residuals);
    const std::vector<float> upper = simple_linear_regression(slice(Chi, 0, j - 1), slice(Elevation, 0, j - 1), residuals);
    if (lower.size() < 4 || upper.size() < 4)
      continue;
    // Rewards a straight lower piece (high R^2) and an upper piece whose residuals are positively
    // autocorrelated (Durbin-Watson below 2), a sign of curvature. R^2 0.98 with Durbin-Watson 1.2
    // scores 0.98 + 0.4 = 1.38; with 2 it scores 0.98.
    const float score = lower[2] - (upper[3] - 2) * 0.5f;
    // Only scores above 0 count, and on a tie the split found first, the one further upstream,
    // stays.
    if (score > best_score)
    {
      best_score = score;
      best_elevation = Elevation[j];
      found = true;
    }
  }
  // Without a scoring split there is no head; a node index such as 0 would
  // name a real cell elsewhere on the grid.
  if (!found)
    return NoDataValue;
  // The break is found again by its elevation. The exact comparison works because the value was
  // copied from this vector; if several nodes share it, the one furthest downstream is returned.
  for (int i = n - 1; i >= 0; --i)
    if (Elevation[i] == best_elevation)
      return NodeSequence[i];
  return NoDataValue;
}

void QelChannel::find_most_likeley_segments(int minimum_segment_length, float sigma, int target_nodes,
                                            std::vector<float>& b_values, std::vector<float>& m_values,
                                            std::vector<float>& r2_values, std::vector<float>& DW_values,
                                            std::vector<float>& thinned_chi, std::vector<float>& thinned_elev,
                                            std::vector<float>& fitted_elev, std::vector<int>& node_ref_thinned,
                                            std::vector<int>& these_segment_lengths, float& this_MLE,
                                            int& n_segments, int& n_data_nodes, float& this_AIC, float& this_AICc)
{
  node_ref_thinned.clear();
  // Chi and Elevation must pair up point by point, so a channel that was only traced is turned
  // away here.
  if (Chi.empty() || Chi.size() != Elevation.size())
  {
    qel_warning_stream() << "QelChannel::find_most_likeley_segments needs a chi profile; this channel has none."
                         << std::endl;
    // All outputs are reset so that a caller reusing its variables does not read the results of an
    // earlier fit.
    b_values.clear();
    m_values.clear();
    r2_values.clear();
    DW_values.clear();
    thinned_chi.clear();
    thinned_elev.clear();
    fitted_elev.clear();
    these_segment_lengths.clear();
    this_MLE = static_cast<float>(NoDataValue);
    n_segments = 0;
    n_data_nodes = 0;
    this_AIC = static_cast<float>(NoDataValue);
    this_AICc = static_cast<float>(NoDataValue);
    return;
  }
  // Reversed so that position 0 is the outlet and chi increases.
  const std::vector<float> chi(Chi.rbegin(), Chi.rend());
  const std::vector<float> elevation(Elevation.rbegin(), Elevation.rend());
  const std::vector<int> nodes(NodeSequence.rbegin(), NodeSequence.rend());
  QelMostLikelyPartitionsFinder finder(minimum_segment_length, chi, elevation);

  // A target of no nodes would divide by zero; it keeps every point instead.
  const float dchi = target_nodes > 0 ? (chi.back() - chi.front()) / static_cast<float>(target_nodes) : 0.0f;
  qel_notice_stream() << "QelChannel 533, dchi is: " << dchi << std::endl;
  std::vector<int> kept;
  // Thinning comes before the fit, which therefore works on the kept points only.
  finder.thin_data_target_dx_preserve_data(dchi, kept);
  for (const int index : kept)
    node_ref_thinned.push_back(nodes[index]);

  const std::vector<float> sigmas{sigma};
  finder.best_fit_driver_AIC_for_linear_segments(sigmas);
  // The 0 picks the first and only entry of sigmas.
  finder.get_data_from_best_fit_lines(0, sigmas, b_values, m_values, r2_values, DW_values, fitted_elev,
                                      these_segment_lengths, this_MLE, n_segments, n_data_nodes, this_AIC,
                                      this_AICc);
  // Read back from the finder after thinning, so these match the fitted points and not the full
  // profile.
  thinned_chi = finder.get_x_data();
  thinned_elev = finder.get_y_data();
}

float QelChannel::find_best_fit_m_over_n_with_segments(int n_movern, float d_movern, float start_movern,
                                                       float downstream_chi, float A_0, const QelFlowInfo& FlowInfo,
                                                       int minimum_segment_length, float sigma, float target_nodes)
{
  // Starting ceiling: a fit with an AICc of 9999 or more is not chosen, and if none is lower the
  // result stays NoDataValue.
  float best_AICc = 9999;
  float best_m_over_n = static_cast<float>(NoDataValue);
  for (int i = 0; i < n_movern; ++i)
  {
    // Computed from i instead of by repeated addition, so rounding errors do not build up: start
    // 0.1, step 0.05 and i 4 give 0.3.
    const float m_over_n = static_cast<float>(i) * d_movern + start_movern;
    calculate_chi(downstream_chi, m_over_n, A_0, FlowInfo);
    std::vector<float> b, m, r2, DW, thinned_chi, thinned_elev, fitted_elev;
    std::vector<int> node_refs, lengths;
    float MLE = 0, AIC = 0, AICc = 0;
    int n_segments = 0, n_points = 0;
    // Only the AICc of each fit is used. The cast drops the fraction of target_nodes, so 100.7
    // becomes 100.
    find_most_likeley_segments(minimum_segment_length, sigma, static_cast<int>(target_nodes), b, m, r2, DW,
                               thinned_chi, thinned_elev, fitted_elev, node_refs, lengths, MLE, n_segments, n_points,
                               AIC, AICc);
    // The strict comparison keeps the earlier m/n when two fits tie.
    if (best_AICc > AICc)
    {
      best_AICc = AICc;
      best_m_over_n = m_over_n;
    }
  }
  return best_m_over_n;
}

void QelChannel::write_channel_to_csv(std::string path, std::string prefix, const QelRaster& FlowDistance)
{
  const std::size_t n = NodeSequence.size();
  // A property of the wrong length is replaced by zeros so that the columns can be read by
  // position. The zeros remain in the channel, so later length checks will see a filled vector.
  for (std::vector<float>* property : {&Elevation, &Chi, &DrainageArea})
    if (property->size() != n)
      property->assign(n, 0.0f);

  std::vector<float> x, y;
  get_coordinates_of_channel_nodes(x, y);
  typedef std::size_t I;
  auto g6 = [](double value) { return qel_format_general(value, 6); };
  // The columns appear in this order. The lambdas hold references to the local x, y and g6, so the
  // schema must not outlive this function.
  const QelTableSchema<I> schema{
      {"id", [](std::ostream& out, I i) { out << i + 1; }},
      {"x", [&](std::ostream& out, I i) { out << g6(x[i]); }},
      {"y", [&](std::ostream& out, I i) { out << g6(y[i]); }},
      {"row", [this](std::ostream& out, I i) { out << RowSequence[i]; }},
      {"column", [this](std::ostream& out, I i) { out << ColSequence[i]; }},
      {"distance_from_outlet",
       [&](std::ostream& out, I i) { out << g6(FlowDistance.get_data_element(RowSequence[i], ColSequence[i])); }},
      {"elevation", [&](std::ostream& out, I i) { out << g6(Elevation[i]); }},
      {"drainge_area", [&](std::ostream& out, I i) { out << g6(DrainageArea[i]); }},
      {"chi", [&](std::ostream& out, I i) { out << g6(Chi[i]); }}};
  // The parts are simply joined, so path needs its own trailing separator.
  QelOutputFile file(path + prefix + "_chan.csv");
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (std::size_t i = 0; i < n; ++i)
    schema.write_row(out, i);
  // Called after the last row, so that the whole table has been written to the stream by then.
  file.commit();
}
