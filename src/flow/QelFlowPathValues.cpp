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
}

float QelFlowPathValues::at(int node) const
{
  const auto found = std::lower_bound(Nodes.begin(), Nodes.end(), node);
  if (found == Nodes.end() || *found != node)
    return NoDataValue;
  return Values[static_cast<std::size_t>(found - Nodes.begin())];
}
