#include "flow/QelFlowPathValues.hpp"

#include <algorithm>

QelFlowPathValues::QelFlowPathValues(const QelFlowInfo& flow_info, const std::vector<int>& sources,
                                     const QelRaster& raster)
    : NoDataValue(raster.get_NoDataValue())
{
  flow_info.check_same_grid(raster);
  const int n_nodes = flow_info.get_NDataNodes();
  const std::vector<int>& receivers = flow_info.get_Receivers();
  // Paths merge: each walk stops at the first node an earlier one reached.
  std::vector<bool> reached(static_cast<std::size_t>(n_nodes), false);
  for (const int source : sources)
  {
    if (source < 0 || source >= n_nodes)
      continue;
    for (int node = source; !reached[static_cast<std::size_t>(node)]; node = receivers[node])
    {
      reached[static_cast<std::size_t>(node)] = true;
      Nodes.push_back(node);
      if (receivers[node] == node)
        break;
    }
  }
  std::sort(Nodes.begin(), Nodes.end());
  const std::vector<int>& node_row = flow_info.get_NodeRow();
  const std::vector<int>& node_col = flow_info.get_NodeCol();
  Values.reserve(Nodes.size());
  for (const int node : Nodes)
    Values.push_back(raster.get_data_element(node_row[node], node_col[node]));

  const std::size_t n_blocks = (static_cast<std::size_t>(n_nodes) >> BlockShift) + 1;
  BlockStart.assign(n_blocks + 1, 0);
  for (const int node : Nodes)
    ++BlockStart[(static_cast<std::size_t>(node) >> BlockShift) + 1];
  for (std::size_t b = 1; b <= n_blocks; ++b)
    BlockStart[b] += BlockStart[b - 1];
}

float QelFlowPathValues::at(int node) const
{
  const std::size_t block = static_cast<std::size_t>(node) >> BlockShift;
  if (node < 0 || block + 1 >= BlockStart.size())
    return NoDataValue;
  for (int i = BlockStart[block]; i < BlockStart[block + 1]; ++i)
    if (Nodes[static_cast<std::size_t>(i)] == node)
      return Values[static_cast<std::size_t>(i)];
  return NoDataValue;
}
