#include "app/QelChiNumerics.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/QelParameterTable.hpp"
#include "raster/QelGridHeader.hpp"
#include "toolbox/QelNumberText.hpp"

double qel_largest_meaningful_concavity(int nrows, int ncols, double cell_size, double A_0)
{
  // Drainage areas run from one cell to the whole grid; a step runs from one
  // cell's side, and the longest flow path crosses every cell diagonally.
  const double cells = static_cast<double>(nrows) * static_cast<double>(ncols);
  const double smallest_area = qel_cell_area(cell_size);
  const double largest_area = qel_area_of_cells(cells, cell_size);
  const double longest_path = std::sqrt(2.0) * cell_size * cells;
  const double log_smallest_ratio = std::log(A_0 / largest_area);
  const double log_largest_ratio = std::log(A_0 / smallest_area);
  double largest = HUGE_VAL;
  // A ratio below 1 shrinks as m/n grows: the power, and a step of one cell
  // weighted by it, must stay above FLT_MIN (ln FLT_MIN = -87.3).
  if (log_smallest_ratio < 0)
  {
    const double room = -std::log(static_cast<double>(FLT_MIN)) + std::min(0.0, std::log(cell_size));
    largest = std::min(largest, room / -log_smallest_ratio);
  }
  // A ratio above 1 grows: chi along the longest path must stay below
  // FLT_MAX (ln FLT_MAX = 88.7).
  if (log_largest_ratio > 0)
  {
    const double room = std::log(static_cast<double>(FLT_MAX)) - std::max(0.0, std::log(longest_path));
    largest = std::min(largest, room / log_largest_ratio);
  }
  return std::max(largest, 0.0);
}

void qel_meaningful_reference_areas(int nrows, int ncols, double cell_size, double& lowest, double& highest)
{
  const double smallest_area = qel_cell_area(cell_size);
  const double largest_area = qel_area_of_cells(static_cast<double>(nrows) * static_cast<double>(ncols), cell_size);
  lowest = qel_rounded_bound(static_cast<double>(FLT_MIN) * largest_area, false, 2);
  const double most = static_cast<double>(FLT_MAX) * smallest_area;
  highest = most >= static_cast<double>(FLT_MAX) ? HUGE_VAL : qel_rounded_bound(most, true, 2);
}

double qel_smallest_meaningful_step(double start, double span, long long cells)
{
  // A float of magnitude m moves by at least m x 2^-23 per step.
  const double magnitude = std::max(std::fabs(start), std::fabs(start + span));
  const double advancing = magnitude * std::ldexp(1.0, -23);
  const double per_cell = cells > 0 ? std::fabs(span) / static_cast<double>(cells) : 0.0;
  return std::max(advancing, per_cell);
}

double qel_concavity_bound(double largest) { return qel_rounded_bound(largest, true, 4); }

std::string qel_concavity_requirement(double bound, const std::string& reference_area)
{
  return "at most " + qel_format_general(bound, 4) + " (beyond it chi underflows to 0 or overflows on this DEM with " +
         reference_area + ")";
}
