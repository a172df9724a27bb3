/*
 * Grows a landscape from seeded noise by repeating routing and erosion until neither changes. Each
 * iteration routes a float copy of the surface, orders the cells from receivers to donors, sums
 * drainage area against that order and updates the elevations along it. Elevations are kept in
 * double while they evolve, but routing sees them in float, the precision of the finished raster.
 */
#include "SteadyStateLandscape.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

namespace qeltest
{
namespace
{
// The directions run clockwise from north, so the odd ones are the diagonals; d8_receivers relies
// on this when it weights the drop.
const int RowStep[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
const int ColStep[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Steepest-descent receivers of the float surface; the southern row drains out.
std::vector<int> d8_receivers(const std::vector<float>& z, int nrows, int ncols)
{
  std::vector<int> receivers(z.size());
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      const int cell = r * ncols + c;
      receivers[cell] = cell;
      if (r == nrows - 1)
        continue;
      float best = 0.0f;
      for (int k = 0; k < 8; ++k)
      {
        const int nr = r + RowStep[k], nc = c + ColStep[k];
        if (nr < 0 || nr >= nrows || nc < 0 || nc >= ncols)
          continue;
        float drop = z[cell] - z[nr * ncols + nc];
        if (k % 2 == 1)
          drop = drop * 0.70710677f;
        // Starting from 0 with a strict comparison, a cell drains only to a lower neighbour. Links
        // therefore cannot form a loop, and a pit or flat cell stays its own receiver.
        if (drop > best)
        {
          best = drop;
          receivers[cell] = nr * ncols + nc;
        }
      }
    }
  return receivers;
}

// Cells with every receiver before its donors (breadth first from base level).
std::vector<int> stack_order(const std::vector<int>& receivers)
{
  const std::size_t n = receivers.size();
  std::vector<std::vector<int>> donors(n);
  std::vector<int> order;
  for (std::size_t i = 0; i < n; ++i)
  {
    if (receivers[i] == static_cast<int>(i))
      order.push_back(static_cast<int>(i));
    else
      donors[receivers[i]].push_back(static_cast<int>(i));
  }
  // The list is its own queue and grows while it is read, hence the index instead of an iterator.
  // Receivers {0, 0, 1} start it as 0, then append 1 and 2.
  for (std::size_t next = 0; next < order.size(); ++next)
    for (int donor : donors[order[next]])
      order.push_back(donor);
  return order;
}
}  // namespace

SteadyStateLandscape steady_state_landscape(int nrows, int ncols, double uplift, double erodibility, double m,
                                            unsigned seed)
{
  const double dx = 10.0;
  const std::size_t n = static_cast<std::size_t>(nrows) * ncols;
  // A gentle tilt to the south under half-metre noise: the network organises
  // itself from the noise as the surface rises out of its pits.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> noise(0.0, 0.5);
  std::vector<double> z(n);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      z[r * ncols + c] = (r == nrows - 1) ? 0.0 : 0.001 * (nrows - 1 - r) + noise(generator);

  SteadyStateLandscape result;
  std::vector<float> zf(n);
  std::vector<int> previous;
  const int growth_steps = 600;
  for (int iteration = 1; iteration <= growth_steps + 2000; ++iteration)
  {
    // Short steps while the relief grows, then long ones to settle it.
    const double dt = iteration <= growth_steps ? 1000.0 : 1e7;
    for (std::size_t i = 0; i < n; ++i)
      zf[i] = static_cast<float>(z[i]);
    const std::vector<int> receivers = d8_receivers(zf, nrows, ncols);
    const std::vector<int> order = stack_order(receivers);
    std::vector<double> area(n, dx * dx);
    // Walking the order backwards visits donors first, so a cell's area is complete before it is
    // passed on: a chain of three cells holds 100, 200 and 300 square metres.
    for (std::size_t k = order.size(); k-- > 0;)
    {
      const int cell = order[k];
      if (receivers[cell] != cell)
        area[receivers[cell]] += area[cell];
    }
    double largest_change = 0.0;
    for (int cell : order)
    {
      const int receiver = receivers[cell];
      double updated = z[cell];
      if (receiver != cell)
      {
        const bool diagonal = (cell / ncols != receiver / ncols) && (cell % ncols != receiver % ncols);
        const double length = diagonal ? dx * std::sqrt(2.0) : dx;
        const double F = erodibility * dt * std::pow(area[cell], m) / length;
        // z[receiver] already holds this step's value, because receivers come first in the order.
        // For a very large F the result tends to z[receiver] + dt * uplift / F, which is why steps
        // of 1e7 years remain stable.
        updated = (z[cell] + dt * uplift + F * z[receiver]) / (1.0 + F);
      }
      else if (cell / ncols != nrows - 1)
        updated = z[cell] + dt * uplift;  // a pit rises until it overflows
      largest_change = std::max(largest_change, std::fabs(updated - z[cell]));
      z[cell] = updated;
    }
    result.iterations = iteration;
    const bool same_routing = receivers == previous;
    previous = receivers;
    // Both tests are needed, since a still surface may yet switch receivers. If they are never met
    // together, the loop ends after 2600 iterations with the surface as it then stands.
    if (iteration > growth_steps && same_routing && largest_change < 1e-9)
      break;
  }

  TNT::Array2D<float> grid(nrows, ncols);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      grid[r][c] = static_cast<float>(z[r * ncols + c]);
  // The lower edge is derived from the upper edge given in the map info: 100 rows put it at
  // 3999600. The two must be changed together.
  const float ymin = 4000600.0f - nrows * 10.0f;
  std::map<std::string, std::string> georeferencing;
  georeferencing["ENVI_map_info"] = "{UTM, 1, 1, 500000, 4000600, 10, 10, 33, North, WGS-84, units=Meters}";
  georeferencing["ENVI_coordinate_system"] =
      "{PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
      "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.0174532925199433]]]}";
  result.dem = QelRaster(nrows, ncols, 500000.0f, ymin, 10.0f, -9999.0f, grid, georeferencing);
  // The last update came after the last routing, so the receivers are worked out again from the
  // very values stored in the raster.
  for (std::size_t i = 0; i < n; ++i)
    zf[i] = grid[static_cast<int>(i) / ncols][static_cast<int>(i) % ncols];
  result.receivers = d8_receivers(zf, nrows, ncols);
  return result;
}
}  // namespace qeltest
