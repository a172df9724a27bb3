/*
 * Routes a small grid once, in the constructor: first each data cell's receiver, then the
 * contributing counts found by walking those receivers. The other methods only read these arrays,
 * so they can be called in any order. Distances and chi sum over the path down, while channel
 * orders and links look up through the donors that reach a threshold.
 */
#include "IndependentRouting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qeltest
{
IndependentRouting::IndependentRouting(const std::vector<float>& elevations, int rows, int cols, float nodata,
                                       bool equal_descents_to_first)
    : Rows(rows), Cols(cols), Z(elevations), NoData(nodata), Receiver(elevations.size(), -1),
      Contributing(elevations.size(), 0)
{
  EXPECT_EQ(elevations.size(), static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  // North, then clockwise.
  const int row_step[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  const int col_step[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col)
    {
      const int cell = row * cols + col;
      if (Z[static_cast<std::size_t>(cell)] == nodata)
        continue;
      double best = 0, second = 0;
      for (int k = 0; k < 8; ++k)
      {
        const int r = row + row_step[k], c = col + col_step[k];
        if (r < 0 || r >= rows || c < 0 || c >= cols)
          continue;
        const float neighbour = Z[static_cast<std::size_t>(r * cols + c)];
        if (neighbour == nodata)
          continue;
        // Odd k are the diagonals: a diagonal fall of 3 counts as 2.12 and loses to a straight
        // fall of 2.5.
        const double drop = (static_cast<double>(Z[static_cast<std::size_t>(cell)]) - neighbour) /
                            (k % 2 == 1 ? std::sqrt(2.0) : 1.0);
        // The strict test keeps the first of equal descents, and the start at 0 leaves flat or
        // rising neighbours without effect. Drops 2, 5, 5 give best 5, second 5 and the earlier 5
        // as receiver.
        if (drop > best)
        {
          second = best;
          best = drop;
          Receiver[static_cast<std::size_t>(cell)] = r * cols + c;
        }
        else
          second = std::max(second, drop);
      }
      if (Receiver[static_cast<std::size_t>(cell)] >= 0 && !equal_descents_to_first)
      {
        // With no other descent second is 0, so a lone one must itself exceed 1e-4.
        EXPECT_GT(best - second, 1e-4) << "two nearly equal descents from (" << row << ", " << col << ")";
      }
    }
  // Every data cell adds one to each cell of its path.
  for (int cell = 0; cell < rows * cols; ++cell)
  {
    if (Z[static_cast<std::size_t>(cell)] == nodata)
      continue;
    int steps = 0;
    for (int at = cell; at >= 0; at = Receiver[static_cast<std::size_t>(at)])
    {
      ++Contributing[static_cast<std::size_t>(at)];
      // Receivers are strictly lower, so a path visits no cell twice; the count stops the walk if
      // that rule is ever broken.
      if (++steps > rows * cols)
      {
        ADD_FAILURE() << "the path from cell " << cell << " does not end";
        break;
      }
    }
  }
}

bool IndependentRouting::is_base_level(int cell) const
{
  return Z[static_cast<std::size_t>(cell)] != NoData && receiver(cell) < 0;
}

std::set<int> IndependentRouting::upslope(int cell) const
{
  std::set<int> cells;
  for (int donor = 0; donor < Rows * Cols; ++donor)
  {
    // A nodata cell has an empty path, so it is never among the donors and its own upslope set is
    // empty.
    const std::vector<int> down = path(donor);
    if (std::find(down.begin(), down.end(), cell) != down.end())
      cells.insert(donor);
  }
  return cells;
}

std::vector<int> IndependentRouting::path(int cell) const
{
  std::vector<int> cells;
  if (Z[static_cast<std::size_t>(cell)] == NoData)
    return cells;
  for (int at = cell; at >= 0 && cells.size() <= Z.size(); at = receiver(at))
    cells.push_back(at);
  return cells;
}

double IndependentRouting::step_length(int cell, double cell_size) const
{
  const int to = receiver(cell);
  if (to < 0)
    return 0;
  // A diagonal step changes both row and column: with 5 columns, 7 to 13 is diagonal, 7 to 12 is
  // not.
  const bool diagonal = to / Cols != cell / Cols && to % Cols != cell % Cols;
  return diagonal ? std::sqrt(2.0) * cell_size : cell_size;
}

double IndependentRouting::flow_distance(int cell, double cell_size) const
{
  double distance = 0;
  for (int at : path(cell))
    distance += step_length(at, cell_size);
  return distance;
}

double IndependentRouting::chi(int cell, double cell_size, double m_over_n, double A_0) const
{
  double chi = 0;
  // The base level has no step and is skipped. With cell size 10, 4 contributing cells, A_0 1 and
  // m/n 0.5, a straight step adds 10 * (1/400)^0.5 = 0.5.
  for (int at : path(cell))
    if (receiver(at) >= 0)
      chi += step_length(at, cell_size) * std::pow(A_0 / (contributing(at) * cell_size * cell_size), m_over_n);
  return chi;
}
std::vector<int> IndependentRouting::channel_donors(int cell, int threshold) const
{
  std::vector<int> donors;
  const int row = cell / Cols, col = cell % Cols;
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc)
    {
      const int r = row + dr, c = col + dc;
      if ((dr == 0 && dc == 0) || r < 0 || r >= Rows || c < 0 || c >= Cols)
        continue;
      const int donor = r * Cols + c;
      if (receiver(donor) == cell && contributing(donor) >= threshold)
        donors.push_back(donor);
    }
  return donors;
}

std::vector<int> IndependentRouting::strahler_orders(int threshold) const
{
  // Cells in increasing drainage: every donor comes before its receiver.
  std::vector<int> cells(static_cast<std::size_t>(Rows) * Cols);
  std::iota(cells.begin(), cells.end(), 0);
  // A receiver counts all its donors' cells plus itself, so its count is strictly larger and its
  // donors' orders are ready when it is reached.
  std::stable_sort(cells.begin(), cells.end(), [this](int a, int b) { return contributing(a) < contributing(b); });
  std::vector<int> orders(cells.size(), 0);
  for (int cell : cells)
  {
    if (contributing(cell) < threshold)
      continue;
    int highest = 0, sharing = 0;
    for (int donor : channel_donors(cell, threshold))
    {
      const int order = orders[static_cast<std::size_t>(donor)];
      if (order > highest)
      {
        highest = order;
        sharing = 1;
      }
      else if (order == highest)
        ++sharing;
    }
    // Donor orders 2, 2, 1 give 3; 2, 1 give 2; no channel donor gives 1.
    orders[static_cast<std::size_t>(cell)] = highest == 0 ? 1 : sharing > 1 ? highest + 1 : highest;
  }
  return orders;
}

int IndependentRouting::link_head(int cell, int threshold) const
{
  for (std::size_t steps = 0; steps < Z.size(); ++steps)
  {
    const std::vector<int> donors = channel_donors(cell, threshold);
    // No donor means a channel head, two or more a confluence; the confluence cell itself starts
    // the link below it.
    if (donors.size() != 1)
      return cell;
    cell = donors[0];
  }
  ADD_FAILURE() << "the channel above cell " << cell << " does not end";
  return cell;
}
}  // namespace qeltest
