// QelFlowInfo: flow distance and the chi integral, both single forward passes
// over the node stack (every receiver is computed before its donors).
#include "flow/QelFlowInfo.hpp"

#include <cmath>

#include "flow/QelChiStep.hpp"
#include "toolbox/QelFatal.hpp"

namespace
{
// Raised for a run whose length differs from the outlet's contributing count and, in
// integrate_chi, for a node whose receiver does not sit earlier in the same run.
const char* const ContributingPixelsDisagree = "QelFlowInfo::get_upslope_chi, the contributing pixels don't agree";
}  // namespace

// Each node takes its receiver's distance plus the length of its own step, so lengths add up from
// 0 at the base level. A node with a step of 30 whose receiver stands at 60 gets 90. Cells that
// hold no node keep the nodata value.
QelRaster QelFlowInfo::distance_from_outlet() const
{
  TNT::Array2D<float> distance(NRows, NCols, static_cast<float>(NoDataValue));
  // Trees of the base levels follow one another in the stack, each headed by
  // its base level, so one forward pass meets every receiver first.
  for (int position = 0; position < NDataNodes; ++position)
  {
    const int node = SVector[position];
    const int receiver = Receivers[node];
    int row = 0, col = 0;
    cell_of_node(node, row, col);
    // A base level is its own receiver. Without this branch it would read its own cell, still
    // nodata, and carry that value into the whole tree above it.
    if (receiver == node)
    {
      distance[row][col] = 0;
      continue;
    }
    int receiver_row = 0, receiver_col = 0;
    cell_of_node(receiver, receiver_row, receiver_col);
    distance[row][col] = distance[receiver_row][receiver_col] + step_length_of_direction(FlowDirection[row][col]);
  }
  return raster_of(distance);
}

// ---------------------------------------------------------------------------
// Chi over one upslope run
// ---------------------------------------------------------------------------

template <typename AreaOf>
std::vector<float> QelFlowInfo::integrate_chi(const std::vector<int>& upslope_nodes, float m_over_n, float A_0,
                                              AreaOf area_of) const
{
  // An empty run has no outlet to read at index 0, so it is answered before the checks.
  if (upslope_nodes.empty())
    return std::vector<float>();
  const int outlet = upslope_nodes[0];
  check_node(outlet);
  const std::size_t length = upslope_nodes.size();
  // The contributing count includes the outlet itself, so it must equal the length of the run: a
  // list of 5 nodes under an outlet with a count of 7 stops here.
  if (static_cast<std::size_t>(NContributingNodes[outlet]) != length)
    qel_fatal(ContributingPixelsDisagree);

  std::vector<float> chi(length, 0.0f);
  const int outlet_position = stack_positions()[outlet];
  // The outlet keeps the 0 it was created with, and the loop starts at the node after it. The list
  // has to be in stack order, because a receiver's entry is found from its stack position: with
  // the outlet at position 40, a receiver at position 43 is read from chi[3].
  for (std::size_t i = 1; i < length; ++i)
  {
    const int node = upslope_nodes[i];
    check_node(node);
    // The receiver's entry in the run: stack positions are relative to the outlet's.
    const long receiver_entry = static_cast<long>(stack_positions()[Receivers[node]]) - outlet_position;
    // The difference is kept signed so that a receiver placed before the outlet shows up as
    // negative instead of as a huge unsigned index. Demanding an entry below i means that only
    // values already computed are read.
    if (receiver_entry < 0 || static_cast<std::size_t>(receiver_entry) >= i)
      qel_fatal(ContributingPixelsDisagree);
    const float area = area_of(node);
    chi[i] = qel_chi_step_own_area(step_length(node), area, m_over_n, A_0) + chi[receiver_entry];
  }
  return chi;
}

// The same sum as integrate_chi, but keyed by node index, so the receiver is looked up directly
// and no stack position is needed. Receivers must still come before their donors in the list:
// looking up one not yet stored would insert it at 0, and the sum would restart from there.
template <typename AreaOf>
std::map<int, float> QelFlowInfo::integrate_chi_map(const std::vector<int>& upslope_nodes, float m_over_n,
                                                    float A_0, int threshold, AreaOf area_of) const
{
  std::map<int, float> chi;
  if (upslope_nodes.empty())
    return chi;
  const int outlet = upslope_nodes[0];
  check_node(outlet);
  if (static_cast<std::size_t>(NContributingNodes[outlet]) != upslope_nodes.size())
    qel_fatal(ContributingPixelsDisagree);

  // The outlet is stored before the loop, so it is in the map even when its contributing count is
  // below the threshold.
  chi[outlet] = 0;
  for (std::size_t i = 1; i < upslope_nodes.size(); ++i)
  {
    const int node = upslope_nodes[i];
    check_node(node);
    // The threshold counts nodes, not area, and a count equal to it is kept: with a threshold of
    // 10, a node with 9 contributing nodes is left out and one with 10 is integrated.
    if (NContributingNodes[node] < threshold)
      continue;
    const float area = area_of(node);
    // A receiver left out by the threshold enters the map at 0.
    const float downstream = chi[Receivers[node]];
    chi[node] = qel_chi_step_own_area(step_length(node), area, m_over_n, A_0) + downstream;
  }
  return chi;
}

namespace
{
// Drainage area of a node from the network: contributing nodes x (cell size
// squared), in single precision.
struct NetworkArea
{
  // Held by reference, so the counts are not copied here and must outlive the functor. The callers
  // build it around the member vector for the length of one call.
  const std::vector<int>& NContributing;
  float CellArea;
  // The count becomes a float before the product, so 250 nodes with a cell area of 900 give
  // 225000. Counts above 16777216 may be rounded, as a float cannot hold each integer beyond that.
  float operator()(int node) const { return static_cast<float>(NContributing[node]) * CellArea; }
};

// Drainage area (or discharge) of a node read from a raster at its cell.
struct RasterArea
{
  const QelRaster& Area;
  const QelFlowInfo& Flow;
  // The cell comes from the network and is used as it stands on the raster, so the two grids must
  // match. The callers run check_same_grid before they build this functor.
  float operator()(int node) const
  {
    int row = 0, col = 0;
    Flow.cell_of_node(node, row, col);
    return Area.get_data_element(row, col);
  }
};
}  // namespace

// The list must be the outlet's complete upslope run with the outlet first; the overloads that
// take a starting node get theirs from get_upslope_nodes.
std::vector<float> QelFlowInfo::get_upslope_chi(std::vector<int>& upslope_nodes, float m_over_n, float A_0) const
{
  return integrate_chi(upslope_nodes, m_over_n, A_0,
                       NetworkArea{NContributingNodes, cell_area()});
}

// The raster's values take the place of drainage area in each chi step, while the length check
// still uses the network's contributing counts.
std::vector<float> QelFlowInfo::get_upslope_chi(std::vector<int>& upslope_nodes, float m_over_n, float A_0,
                                                QelRaster& Discharge) const
{
  check_same_grid(Discharge);
  return integrate_chi(upslope_nodes, m_over_n, A_0, RasterArea{Discharge, *this});
}

// The starting node becomes the outlet of the run, so its own chi is 0 and the other values are
// measured from it.
std::vector<float> QelFlowInfo::get_upslope_chi(int starting_node, float m_over_n, float A_0) const
{
  std::vector<int> upslope_nodes = get_upslope_nodes(starting_node);
  return get_upslope_chi(upslope_nodes, m_over_n, A_0);
}

std::vector<float> QelFlowInfo::get_upslope_chi(int starting_node, float m_over_n, float A_0,
                                                QelRaster& Discharge) const
{
  std::vector<int> upslope_nodes = get_upslope_nodes(starting_node);
  return get_upslope_chi(upslope_nodes, m_over_n, A_0, Discharge);
}

// Nodes below the threshold have no key in the result, so look a node up with find or count
// instead of expecting an entry for each listed node. An empty list gives an empty map.
std::map<int, float> QelFlowInfo::get_upslope_chi_return_map(std::vector<int>& upslope_nodes, float m_over_n,
                                                             float A_0, int threshold) const
{
  return integrate_chi_map(upslope_nodes, m_over_n, A_0, threshold,
                           NetworkArea{NContributingNodes, cell_area()});
}

std::map<int, float> QelFlowInfo::get_upslope_chi_return_map(std::vector<int>& upslope_nodes, float m_over_n,
                                                             float A_0, int threshold, const QelRaster& Discharge) const
{
  check_same_grid(Discharge);
  return integrate_chi_map(upslope_nodes, m_over_n, A_0, threshold, RasterArea{Discharge, *this});
}

std::map<int, float> QelFlowInfo::get_upslope_chi_from_single_starting_node(int starting_node, float m_over_n,
                                                                            float A_0, int threshold) const
{
  std::vector<int> upslope_nodes = get_upslope_nodes(starting_node);
  return get_upslope_chi_return_map(upslope_nodes, m_over_n, A_0, threshold);
}

std::map<int, float> QelFlowInfo::get_upslope_chi_from_single_starting_node(int starting_node, float m_over_n,
                                                                            float A_0, int threshold,
                                                                            const QelRaster& Discharge) const
{
  std::vector<int> upslope_nodes = get_upslope_nodes(starting_node);
  return get_upslope_chi_return_map(upslope_nodes, m_over_n, A_0, threshold, Discharge);
}

// ---------------------------------------------------------------------------
// Chi rasters over several outlets
// ---------------------------------------------------------------------------

QelRaster QelFlowInfo::chi_from_outlets(std::vector<int>& starting_nodes, float m_over_n, float A_0,
                                        float area_threshold, QelRaster* Discharge, bool apply_threshold) const
{
  const float ndv = static_cast<float>(NoDataValue);
  const float cell_area = this->cell_area();
  // Nodata also serves as the mark for a cell not yet written, which the outlet test in the loop
  // relies on.
  TNT::Array2D<float> chi_grid(NRows, NCols, ndv);
  for (int outlet : starting_nodes)
  {
    check_node(outlet);
    // An outlet inside the written part of an earlier outlet's basin adds nothing.
    int outlet_row = 0, outlet_col = 0;
    cell_of_node(outlet, outlet_row, outlet_col);
    if (chi_grid[outlet_row][outlet_col] != ndv)
      continue;
    std::vector<int> upslope_nodes = get_upslope_nodes(outlet);
    // Chi is integrated over the whole basin, and the area threshold only decides which cells are
    // written. An outlet downstream of an earlier one covers that basin too and replaces its
    // values with chi measured from the new outlet.
    const std::vector<float> chi = Discharge ? get_upslope_chi(upslope_nodes, m_over_n, A_0, *Discharge)
                                             : get_upslope_chi(upslope_nodes, m_over_n, A_0);
    for (std::size_t i = 0; i < upslope_nodes.size(); ++i)
    {
      const int node = upslope_nodes[i];
      // The area here comes from the contributing count even when a discharge raster is given, and
      // it must exceed the threshold: with a cell area of 900 and a threshold of 9000, 10 nodes
      // are left out and 11 are written.
      if (apply_threshold && !(static_cast<float>(NContributingNodes[node]) * cell_area > area_threshold))
        continue;
      // A zero or nodata area gives no finite chi; such cells stay nodata.
      int row = 0, col = 0;
      cell_of_node(node, row, col);
      chi_grid[row][col] = std::isfinite(chi[i]) ? chi[i] : ndv;
    }
  }
  return raster_of(chi_grid);
}

QelRaster QelFlowInfo::get_upslope_chi_from_multiple_starting_nodes(std::vector<int>& starting_nodes,
                                                                    float m_over_n, float A_0,
                                                                    float area_threshold) const
{
  return chi_from_outlets(starting_nodes, m_over_n, A_0, area_threshold, nullptr, true);
}

QelRaster QelFlowInfo::get_upslope_chi_from_multiple_starting_nodes(std::vector<int>& starting_nodes,
                                                                    float m_over_n, float A_0, float area_threshold,
                                                                    QelRaster& Discharge) const
{
  return chi_from_outlets(starting_nodes, m_over_n, A_0, area_threshold, &Discharge, true);
}

QelRaster QelFlowInfo::get_upslope_chi_from_multiple_starting_nodes_custom(std::vector<int>& starting_nodes,
                                                                           float m_over_n, float A_0,
                                                                           QelRaster& Discharge) const
{
  // With apply_threshold false the 0 passed as threshold is never compared, so the finite chi
  // values are written whatever the drainage area.
  return chi_from_outlets(starting_nodes, m_over_n, A_0, 0, &Discharge, false);
}

QelRaster QelFlowInfo::get_upslope_chi_from_all_baselevel_nodes(float m_over_n, float A_0,
                                                                float area_threshold) const
{
  // The copy is needed because the callee takes a non-const reference, while BaseLevelNodes is
  // const inside this const method.
  std::vector<int> base_levels = BaseLevelNodes;
  return get_upslope_chi_from_multiple_starting_nodes(base_levels, m_over_n, A_0, area_threshold);
}

QelRaster QelFlowInfo::get_upslope_chi_from_all_baselevel_nodes(float m_over_n, float A_0, float area_threshold,
                                                                QelRaster& Discharge) const
{
  std::vector<int> base_levels = BaseLevelNodes;
  return get_upslope_chi_from_multiple_starting_nodes(base_levels, m_over_n, A_0, area_threshold, Discharge);
}
