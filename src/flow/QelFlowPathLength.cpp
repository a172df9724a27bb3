/*
 * Steps from receiver to receiver, summing step lengths, and puts such sums into words.
 */
#include "flow/QelFlowPathLength.hpp"

#include <cstddef>
#include <vector>

#include "toolbox/QelNumberText.hpp"

QelFlowPathLength qel_flow_path_length(const QelFlowInfo& flow, int from, int to)
{
  const std::vector<int>& receivers = flow.get_Receivers();
  QelFlowPathLength length;
  int node = from;
  // A base level is its own receiver, which ends the walk; equal end nodes give 0 cells and count
  // as reached.
  while (node != to && receivers[static_cast<std::size_t>(node)] != node)
  {
    length.Metres += flow.step_length(node);
    node = receivers[static_cast<std::size_t>(node)];
    ++length.Cells;
  }
  length.Reached = node == to;
  return length;
}

std::string qel_cells_and_metres(long cells, double metres)
{
  // Only exactly 1 is singular, so 0 reads "0 cells".
  return std::to_string(cells) + (cells == 1 ? " cell" : " cells") + " (" + qel_format_general(metres, 6) + " m)";
}
