#include "flow/QelFlowPathLength.hpp"

#include <cstddef>
#include <vector>

QelFlowPathLength qel_flow_path_length(const QelFlowInfo& flow, int from, int to)
{
  const std::vector<int>& receivers = flow.get_Receivers();
  QelFlowPathLength length;
  int node = from;
  while (node != to && receivers[static_cast<std::size_t>(node)] != node)
  {
    length.Metres += flow.step_length(node);
    node = receivers[static_cast<std::size_t>(node)];
    ++length.Cells;
  }
  return length;
}
