// Georeferenced valleys for the cosmogenic basin suites, with synthetic
// atmosphere grids and direct (particle by particle) computations of what
// the basin sums.
#ifndef QELMO_COSMO_BASIN_FIXTURES_HPP
#define QELMO_COSMO_BASIN_FIXTURES_HPP

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "AtmosphereFixture.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"
#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelCosmoBasin.hpp"
#include "cosmo/QelParticle.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"

namespace cosmofix
{
// An n x n grid (n odd), every edge a base level, in UTM zone 33 N with its
// south-west corner at (500000, southing). The (n-2) x (n-2) block inside
// the edge is a valley draining to its centre column c and down it to the
// outlet cell O = (n-1, c) on the south edge; the other edge cells stand
// high and take no flow. One source at H = (1, c). For n = 7:
//
//     col: 0   1   2   3   4   5   6
//   row 0  .   .   .   .   .   .   .      . = edge, high
//   row 1  .   16  15  H14 15  16  .
//   row 2  .   15  14  13  14  15  .      z = base + step (|col - c| + (n - 2 - row))
//   row 3  .   14  13  12  13  14  .      (base 10, step 1 drawn)
//   row 4  .   13  12  11  12  13  .
//   row 5  .   12  11  10  11  12  .
//   row 6  .   .   .   O   .   .   .      O = base - step / 10
//
// Junction 0 is the source H; `outlet_junction` is its receiver at O, whose
// cosmogenic basin is O and the whole block: (n-2)^2 + 1 nodes.
struct Valley
{
    explicit Valley(int n = 7, float base = 10, float step = 1, double southing = 7000000, float cellsize = 10)
        : size(n), centre(n / 2)
    {
      std::vector<float> cells;
      for (int row = 0; row < n; ++row)
        for (int col = 0; col < n; ++col)
        {
          const bool block = row >= 1 && row <= n - 2 && col >= 1 && col <= n - 2;
          cells.push_back(block ? base + step * (std::abs(col - centre) + (n - 2 - row)) : base + 4 * n * step + 100);
        }
      cells[(n - 1) * n + centre] = base - step / 10;
      dem = qeltest::raster_of(n, n, cells, -9999, 500000, static_cast<float>(southing), cellsize);
      dem.impose_georeferencing_UTM(33, "N");
      QelRecordedReport quiet;
      std::vector<std::string> boundaries(4, "b");
      flow = QelFlowInfo(boundaries, dem);
      network = QelJunctionNetwork(std::vector<int>{node(1, centre)}, flow);
      outlet_junction = network.get_Receivers()[0];
    }
    int node(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
    // A raster of the valley's grid and georeferencing holding value(row, col).
    QelRaster raster(const std::function<float(int, int)>& value) const
    {
      TNT::Array2D<float> grid(size, size);
      for (int row = 0; row < size; ++row)
        for (int col = 0; col < size; ++col)
          grid[row][col] = value(row, col);
      return dem.QelRasterTemplate(grid);
    }
    QelRaster constant(float value) const
    {
      return raster([value](int, int) { return value; });
    }
    // The basin of a junction with a 10Be sample (and the 26Al placeholder
    // the cosmogenic run passes), its messages kept quiet.
    QelCosmoBasin basin(int junction) const
    {
      QelRecordedReport quiet;
      return QelCosmoBasin(junction, flow, network, 2e5, 1e4, 1e9, 0);
    }
    QelCosmoBasin outlet_basin() const { return basin(outlet_junction); }

    int size;
    int centre;
    QelRaster dem;
    QelFlowInfo flow;
    QelJunctionNetwork network;
    int outlet_junction = 0;
};

// A scratch directory holding atmosphere grids: sea-level pressure and
// temperature varying with latitude and longitude, or the standard
// atmosphere (1013.25 hPa, 15 deg C everywhere).
struct Atmosphere
{
    explicit Atmosphere(bool standard = false)
    {
      if (standard)
        qeltest::write_standard_atmosphere(path());
      else
        qeltest::write_atmosphere_grids(
            path(), [](double lat, double lon) { return 1005 + 0.2 * lat + 3 * std::sin(lon * 0.05); },
            [](double lat, double) { return 25 - 0.4 * std::fabs(lat); });
    }
    std::string path() const { return dir.path() + "/"; }
    qeltest::ScratchDir dir;
};

// A parameter set with the named muon scheme and, for `variant` +1 or -1,
// the upper or lower reference production rate.
inline QelCRNParameters scheme(const std::string& name, int variant = 0)
{
  QelCRNParameters set;
  set.reset_scaling(name);
  if (variant > 0)
    set.set_P0_CRONUS_uncertainty_plus();
  else if (variant < 0)
    set.set_P0_CRONUS_uncertainty_minus();
  return set;
}

// The steady-state concentration of one site, particle by particle: the
// scheme's fractions folded by `scaling`, the mean over the effective depths
// top ... bottom (the value at top when they are equal).
inline double site_concentration(bool beryllium, double E, const QelCRNParameters& set, double scaling,
                                 double top = 0, double bottom = 0)
{
  QelCRNParameters folded = set;
  folded.scale_F_values(scaling, {beryllium, !beryllium, false, false});
  QelCRNParticle particle(0, 0.0, 0.0);
  if (beryllium)
  {
    particle.update_10Be_SSfull_depth_integrated(E, folded, top, bottom);
    return particle.getConc_10Be();
  }
  particle.update_26Al_SSfull_depth_integrated(E, folded, top, bottom);
  return particle.getConc_26Al();
}

// The rate E at which f(E) = target, for f decreasing on [low, high], by
// bisection.
inline double bisect_decreasing(const std::function<double(double)>& f, double target, double low, double high)
{
  for (int i = 0; i < 200; ++i)
  {
    const double middle = 0.5 * (low + high);
    (f(middle) > target ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

using qeltest::relative_difference;
}  // namespace cosmofix

#endif
