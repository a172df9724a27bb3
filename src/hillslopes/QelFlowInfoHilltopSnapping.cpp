// Hillslope work on the D8 network: snapping cells and points to the
// nearest hilltop cell, and the D8 trace from a cell down to the channels.
#include "flow/QelFlowInfo.hpp"

#include <algorithm>

#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelStatsTools.hpp"

int QelFlowInfo::snap_to_hilltop(int row, int col, int search_radius, const QelRaster& Hilltops) const
{
  check_same_grid(Hilltops);
  if (row < 0 || row >= NRows || col < 0 || col >= NCols)
    return NoDataValue;
  const float nodata = static_cast<float>(NoDataValue);
  if (Hilltops.get_data_element(row, col) != nodata)
    return node_of_cell(row, col);
  // The window stops before the last row and column of the grid.
  const int radius = std::max(search_radius, 0);
  const int first_row = std::max(row - radius, 0), end_row = std::min(row + radius, NRows - 1);
  const int first_col = std::max(col - radius, 0), end_col = std::min(col + radius, NCols - 1);
  int nearest = NoDataValue;
  float nearest_distance = 0;
  for (int r = first_row; r < end_row; ++r)
    for (int c = first_col; c < end_col; ++c)
    {
      if (Hilltops.get_data_element(r, c) == nodata)
        continue;
      const float distance = distbetween(row, col, r, c);
      // Strictly nearer only: of equally near hilltops the first in the
      // scan, row by row from the north and each row from the west, stays.
      if (nearest == NoDataValue || distance < nearest_distance)
      {
        nearest = node_of_cell(r, c);
        nearest_distance = distance;
      }
    }
  return nearest;
}

void QelFlowInfo::snap_to_hilltops(std::vector<float> eastings, std::vector<float> northings, int search_radius,
                                   const QelRaster& Hilltops, std::vector<int>& snapped_nodes,
                                   std::vector<int>& point_indices) const
{
  const std::size_t n_points = std::min(eastings.size(), northings.size());
  for (std::size_t k = 0; k < n_points; ++k)
  {
    int row = 0, col = 0;
    if (!cell_of_point(eastings[k], northings[k], row, col))
      continue;
    const int node = snap_to_hilltop(row, col, search_radius, Hilltops);
    // A point with no hilltop in reach is left out, so that no caller takes
    // the nodata value for a node.
    if (node == NoDataValue)
      continue;
    snapped_nodes.push_back(node);
    point_indices.push_back(static_cast<int>(k));
  }
}

bool QelFlowInfo::D8_Trace(int row, int col, QelIndexRaster StreamNetwork, float& length, int& end_row,
                           int& end_col, TNT::Array2D<int>& visited) const
{
  check_same_grid(StreamNetwork);
  check_same_grid(visited.dim1(), visited.dim2());
  length = 0;
  end_row = row;
  end_col = col;
  if (!is_node_cell(row, col))
  {
    length = static_cast<float>(NoDataValue);
    return false;
  }
  int node = node_of_cell(row, col);
  visited[row][col] = 1;
  const int channel_nodata = NoDataValue;
  // Every step goes one node downstream, so a walk longer than the node
  // count cannot happen; the cap is a guard.
  for (int step = 0; step <= NDataNodes; ++step)
  {
    if (StreamNetwork.get_data_element(end_row, end_col) != channel_nodata)
      return true;
    const int receiver = Receivers[node];
    if (receiver == node)
      break;
    end_row = row_of_node(receiver);
    end_col = col_of_node(receiver);
    visited[end_row][end_col] = 1;
    length += step_length(node);
    node = receiver;
  }
  // A base level outside the channel network.
  length = static_cast<float>(NoDataValue);
  return false;
}
