// Pieces shared by the topic files of QelJunctionNetwork: the walk over every
// channel node, link by link.
#ifndef QelJunctionNetworkInternal_HPP
#define QelJunctionNetworkInternal_HPP

#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "toolbox/QelReport.hpp"

namespace qelnetwork
{
// Calls visit(node, junction) for every channel node once: each junction's
// node, then the nodes of its link down to (not including) the receiver
// junction's node.
template <typename Visit>
void walk_links(int n_junctions, const std::vector<int>& junction_nodes, const std::vector<int>& receiver_junctions,
                const QelFlowInfo& FlowInfo, bool report_progress, Visit visit)
{
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  for (int j = 0; j < n_junctions; ++j)
  {
    if (report_progress && j % 100 == 0)
      qel_progress_stream() << "\tJunction = " << j << " / " << n_junctions << "    \r";
    const int node = junction_nodes[j];
    FlowInfo.check_node(node);
    visit(node, j);
    if (receiver_junctions[j] == j)
      continue;
    const int end_node = junction_nodes[receiver_junctions[j]];
    int current = node;
    while (receivers[current] != current && receivers[current] != end_node)
    {
      current = receivers[current];
      visit(current, j);
    }
  }
}
}  // namespace qelnetwork

#endif
