// QelFlowInfo: node lists sorted by raster values, raster values snapped to
// nodes, the edge and the inner nodes of node sets, and the network cut into
// flow vectors.
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The nodes in ascending order of the raster's values under them (ties keep
// their order); `sort` is the sort for the raster's value type.
template <class Raster, class Value>
std::vector<int> nodes_sorted_by_raster(const QelFlowInfo& flow, const std::vector<int>& nodes, const Raster& raster,
                                        void (*sort)(const std::vector<Value>&, std::vector<Value>&,
                                                     std::vector<std::size_t>&))
{
  flow.check_same_grid(raster);
  std::vector<Value> values;
  values.reserve(nodes.size());
  for (int node : nodes)
  {
    flow.check_node(node);
    values.push_back(raster.get_data_element(flow.row_of_node(node), flow.col_of_node(node)));
  }
  std::vector<Value> sorted_values;
  std::vector<std::size_t> index_map;
  sort(values, sorted_values, index_map);
  std::vector<int> sorted_nodes;
  matlab_int_reorder(nodes, index_map, sorted_nodes);
  return sorted_nodes;
}
}  // namespace

std::vector<int> QelFlowInfo::sort_node_list_based_on_raster(std::vector<int> nodes, const QelRaster& raster) const
{
  return nodes_sorted_by_raster<QelRaster, float>(*this, nodes, raster, matlab_float_sort);
}

std::vector<int> QelFlowInfo::sort_node_list_based_on_raster(std::vector<int> nodes,
                                                             const QelIndexRaster& raster) const
{
  return nodes_sorted_by_raster<QelIndexRaster, int>(*this, nodes, raster, matlab_int_sort);
}

float QelFlowInfo::snap_RasterData_to_Node(int node, const QelRaster& raster, int search_radius) const
{
  check_node(node);
  check_same_grid(raster);
  const float nodata = static_cast<float>(NoDataValue);
  const int row = row_of_node(node);
  const int col = col_of_node(node);
  const float own_value = raster.get_data_element(row, col);
  if (own_value != nodata)
    return own_value;

  std::vector<float> values, distances;
  // Held to the grid's longer side, so that row + radius stays an int.
  search_radius = std::min(search_radius, std::max(NRows, NCols));
  const int first_row = std::max(0, row - search_radius);
  const int last_row = std::min(row + search_radius, NRows - 1);
  const int first_col = std::max(0, col - search_radius);
  const int last_col = std::min(col + search_radius, NCols - 1);
  for (int r = first_row; r <= last_row; ++r)
    for (int c = first_col; c <= last_col; ++c)
    {
      const float value = raster.get_data_element(r, c);
      if (value == nodata)
        continue;
      values.push_back(value);
      distances.push_back(distbetween(row, col, r, c));
    }
  if (values.empty())
    return nodata;
  std::vector<float> sorted_distances;
  std::vector<std::size_t> index_map;
  matlab_float_sort(distances, sorted_distances, index_map);
  return values[index_map[0]];
}

void QelFlowInfo::upslope_cell_range(int node, int& top, int& bottom, int& left, int& right) const
{
  const int first = stack_positions()[node];
  const int end = first + NContributingNodes[node];
  top = NRows;
  bottom = -1;
  left = NCols;
  right = -1;
  for (int position = first; position < end; ++position)
  {
    const int upslope = SVector[position];
    top = std::min(top, row_of_node(upslope));
    bottom = std::max(bottom, row_of_node(upslope));
    left = std::min(left, col_of_node(upslope));
    right = std::max(right, col_of_node(upslope));
  }
}

bool QelFlowInfo::is_on_grid_border(int node) const
{
  return row_of_node(node) == 0 || row_of_node(node) == NRows - 1 || col_of_node(node) == 0 ||
         col_of_node(node) == NCols - 1;
}

std::vector<int> QelFlowInfo::basin_edge_extractor(int outlet, const QelRaster& /*raster*/) const
{
  if (outlet < 0 || outlet >= NDataNodes)
    qel_fatal("Fatal error, outlet node doesn't exist.");
  const int first = stack_positions()[outlet];
  const int n_basin = NContributingNodes[outlet];
  qel_notice_stream() << "The number of nodes in this basin is: " << n_basin << std::endl;

  // The basin marked on its bounding box grown by one cell, so every
  // neighbour of a node off the grid border has a place in the mask.
  int top = 0, bottom = 0, left = 0, right = 0;
  upslope_cell_range(outlet, top, bottom, left, right);
  const int mask_rows = bottom - top + 3;
  const int mask_cols = right - left + 3;
  std::vector<char> in_basin(static_cast<std::size_t>(mask_rows) * mask_cols, 0);
  auto mask_cell = [&](int row, int col) -> char& {
    return in_basin[static_cast<std::size_t>(row - top + 1) * mask_cols + (col - left + 1)];
  };
  for (int position = first; position < first + n_basin; ++position)
  {
    const int node = SVector[position];
    mask_cell(row_of_node(node), col_of_node(node)) = 1;
  }

  std::vector<int> edge_nodes;
  for (int position = first; position < first + n_basin; ++position)
  {
    const int node = SVector[position];
    if (is_on_grid_border(node))
    {
      edge_nodes.push_back(node);
      continue;
    }
    int outside = 0;
    for (int k = 0; k < 8; ++k)
      outside += !mask_cell(row_of_node(node) + QelD8::RowOffset[k], col_of_node(node) + QelD8::ColOffset[k]);
    // A node with no neighbour in the basin (a one-cell basin) has no edge
    // inside the grid.
    if (outside > 0 && outside < 8)
      edge_nodes.push_back(node);
  }
  return edge_nodes;
}

std::vector<bool> QelFlowInfo::internal_nodes(std::vector<int> nodes) const
{
  const std::unordered_set<int> listed(nodes.begin(), nodes.end());
  std::vector<bool> internal;
  internal.reserve(nodes.size());
  for (int node : nodes)
  {
    check_node(node);
    if (is_on_grid_border(node))
    {
      internal.push_back(false);
      continue;
    }
    bool surrounded = true;
    for (int k = 0; k < 8 && surrounded; ++k)
    {
      const int row = row_of_node(node) + QelD8::RowOffset[k];
      const int col = col_of_node(node) + QelD8::ColOffset[k];
      surrounded = is_node_cell(row, col) && listed.count(node_of_cell(row, col)) != 0;
    }
    internal.push_back(surrounded);
  }
  return internal;
}

std::vector<std::vector<int>> QelFlowInfo::get_vectors_of_flow(const QelRaster& raster) const
{
  check_same_grid(raster);
  std::vector<int> sources;
  for (int node = 0; node < NDataNodes; ++node)
    if (donor_count_of_node(node) == 0)
      sources.push_back(node);

  // Each walk claims the nodes it passes and stops above the first node that
  // an earlier walk claimed, so the vectors do not overlap.
  std::vector<std::uint8_t> claimed(NDataNodes, 0);
  std::vector<std::vector<int>> vectors;
  vectors.reserve(sources.size());
  for (std::size_t k = 0; k < sources.size(); ++k)
  {
    qel_progress_stream() << "Processing #" << k + 1 << "/" << sources.size() << "\r";
    std::vector<int> path(1, sources[k]);
    claimed[sources[k]] = 1;
    int node = sources[k];
    while (Receivers[node] != node && !claimed[Receivers[node]])
    {
      node = Receivers[node];
      claimed[node] = 1;
      path.push_back(node);
    }
    std::reverse(path.begin(), path.end());
    vectors.push_back(std::move(path));
  }
  // The line end closes the progress line above.
  qel_progress_stream() << std::endl;
  qel_notice_stream() << "I got the flow vectors, I am now sorting it per base elevation to make sure it is "
                         "processing first the bases"
                      << std::endl;

  // A heap with the lowest downstream end on top, filled one vector at a
  // time: the order of equal elevations is the heap's.
  std::vector<vector_PQ> heap;
  heap.reserve(vectors.size());
  for (std::vector<int>& path : vectors)
  {
    vector_PQ entry;
    entry.priority = raster.get_data_element(row_of_node(path.front()), col_of_node(path.front()));
    entry.nodes = std::move(path);
    heap.push_back(std::move(entry));
    std::push_heap(heap.begin(), heap.end(), std::greater<vector_PQ>());
  }
  std::vector<std::vector<int>> ordered;
  ordered.reserve(heap.size());
  while (!heap.empty())
  {
    std::pop_heap(heap.begin(), heap.end(), std::greater<vector_PQ>());
    ordered.push_back(std::move(heap.back().nodes));
    heap.pop_back();
  }
  return ordered;
}
