// Topographic shielding by brute force, for checking the library's shadow
// casting and as the naive baseline of its benchmark (header only, no test
// framework): for every direction of the shielding's sky grid (zenith
// angles step ... 90, azimuths step ... 360, weights dA cos(theta)
// sin(theta)^2.3) a ray is walked from the cell towards the sky, sampled
// every quarter cell up to the DEM's edge cells; the direction is blocked
// when any sampled cell rises above the ray.
#ifndef QELMO_HORIZON_SHIELDING_HPP
#define QELMO_HORIZON_SHIELDING_HPP

#include <cmath>

#include "raster/QelRaster.hpp"

namespace qeltest
{
inline double brute_force_shielding(const QelRaster& dem, int r, int c, int azimuth_step, int zenith_step)
{
  const double degree = 3.14159265358979323846 / 180;
  const int rows = dem.get_NRows(), cols = dem.get_NCols();
  const double res = dem.get_DataResolution(), z0 = dem.get_data_element(r, c);
  double total = 0, blocked = 0;
  for (int theta = zenith_step; theta <= 90; theta += zenith_step)
    for (int azimuth = azimuth_step; azimuth <= 360; azimuth += azimuth_step)
    {
      const double weight = (azimuth_step * degree) * (zenith_step * degree) * std::cos(theta * degree) *
                            std::pow(std::sin(theta * degree), 2.3);
      total += weight;
      if (theta == 90)
        continue;
      const double east = std::sin(azimuth * degree), north = std::cos(azimuth * degree);
      const double rise = std::tan(theta * degree);
      for (double s = 0.25;; s += 0.25)
      {
        const int rr = static_cast<int>(std::lround(r - north * s)), cc = static_cast<int>(std::lround(c + east * s));
        if (rr < 1 || cc < 1 || rr >= rows - 1 || cc >= cols - 1)
          break;
        if (rr == r && cc == c)
          continue;
        if (dem.get_data_element(rr, cc) - z0 > std::hypot((cc - c) * res, (rr - r) * res) * rise)
        {
          blocked += weight;
          break;
        }
      }
    }
  return 1 - blocked / total;
}
}  // namespace qeltest

#endif
