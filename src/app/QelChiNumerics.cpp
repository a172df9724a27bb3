#include "app/QelChiNumerics.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/QelParameterTable.hpp"
#include "toolbox/QelNumberText.hpp"

double qel_largest_meaningful_concavity(int nrows, int ncols, double cell_size, double A_0)
{
  // Drainage areas run from one cell to the whole grid.
  const double smallest_area = cell_size * cell_size;
  const double largest_area = smallest_area * static_cast<double>(nrows) * static_cast<double>(ncols);
  const double widest_log_ratio =
      std::max(std::fabs(std::log(largest_area / A_0)), std::fabs(std::log(smallest_area / A_0)));
  // The float exponent range on the side nearer zero: ln(FLT_MIN) = -87.3.
  const double float_log_range = -std::log(static_cast<double>(FLT_MIN));
  if (!(widest_log_ratio > 0))
    return HUGE_VAL;
  return float_log_range / widest_log_ratio;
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
