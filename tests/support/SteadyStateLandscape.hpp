// A steady-state stream-power landscape for the chi suites, made by a small
// solver of its own (not the library's routing): D8 steepest descent with
// the library's rule (drop to a diagonal neighbour weighted by 1/sqrt 2,
// ties to the first direction from north clockwise), base level along the
// southern row at elevation 0, no flux through the other edges, and the
// implicit stream-power step with n = 1,
//   z_i' = (z_i + dt U + F z_r') / (1 + F),  F = K dt A_i^m / dx_i,
// taken down the stack (receivers first) until the routing stops changing
// and the surface stops moving. At steady state z_i - z_r = (U / K) dx_i
// A_i^-m along every D8 step, so z = (U / K) chi for A_0 = 1 and chi at
// m / n = m.
#ifndef QELMO_STEADY_STATE_LANDSCAPE_HPP
#define QELMO_STEADY_STATE_LANDSCAPE_HPP

#include <vector>

#include "raster/QelRaster.hpp"

namespace qeltest
{
struct SteadyStateLandscape
{
    // UTM zone 33 North, 10 m cells, nodata -9999.
    QelRaster dem;
    // The solver's receiver of every cell (row-major index; itself at base level).
    std::vector<int> receivers;
    int iterations = 0;
};

// uplift in m/yr, erodibility in m^(1-2m)/yr, m the area exponent (n = 1).
SteadyStateLandscape steady_state_landscape(int nrows, int ncols, double uplift, double erodibility, double m,
                                            unsigned seed = 7);
}  // namespace qeltest

#endif
