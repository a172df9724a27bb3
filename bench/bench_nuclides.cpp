// Production scaling and nuclide concentrations of many particles: site
// pressure from atmosphere grids, the Lal/Stone scaling factor, the fold of
// a shielding factor into the production fractions, steady-state 10Be and
// 26Al, and a time step of all six nuclides.
//
//   bench_nuclides [number of particles, default 1000000] [seed, default 1]
//
// The atmosphere grids are synthetic (smooth fields on the 73 x 145 grid),
// filled in memory; each particle is a site with its own latitude,
// longitude, elevation, shielding and depth.
#include "BenchSupport.hpp"
#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelParticle.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using qelbench::peak_memory_mib;
using qelbench::seconds_of;

namespace
{
struct Site
{
    double latitude, longitude, elevation, shielding, effective_depth, erosion;
};

std::vector<Site> synthetic_sites(std::size_t n, unsigned seed)
{
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> latitude(-89, 89), longitude(-180, 359), elevation(0, 5000),
      shielding(0.6, 1.0), depth(0, 300), log_erosion(-4, -1);
  std::vector<Site> sites(n);
  for (Site& s : sites)
    s = {latitude(engine), longitude(engine), elevation(engine), shielding(engine), depth(engine),
         std::pow(10.0, log_erosion(engine))};
  return sites;
}

void fill_synthetic_atmosphere(QelCRNParameters& p)
{
  const int rows = 73, columns = 145;
  p.NCEP_lat.clear();
  p.NCEP_long.clear();
  for (int r = 0; r < rows; ++r)
    p.NCEP_lat.push_back(90 - 2.5 * r);
  for (int c = 0; c < columns; ++c)
    p.NCEP_long.push_back(2.5 * c);
  p.NCEP_slp = TNT::Array2D<double>(rows, columns);
  p.NCEP_meantemp = TNT::Array2D<double>(rows, columns);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
    {
      const double lat = p.NCEP_lat[r], lon = p.NCEP_long[c];
      p.NCEP_slp[r][c] = 1013 + 8 * std::cos(lat * 0.05) * std::sin(lon * 0.03);
      p.NCEP_meantemp[r][c] = 28 * std::cos(lat * 3.14159265 / 180) - 10;
    }
  p.NCEP_hgt_first.assign(8, TNT::Array2D<double>(rows, columns, 0.0));
  p.NCEP_hgt_second.assign(8, TNT::Array2D<double>(rows, columns, 0.0));
}

void report(const char* name, std::size_t n, double seconds, double checksum)
{
  std::printf("%-46s %9.3f s %14.3e particles/s   (checksum %.6e)\n", name, seconds, n / seconds, checksum);
}
}  // namespace

int main(int argc, char** argv)
{
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
  const std::vector<Site> sites = synthetic_sites(n, seed);
  std::printf("%zu particles\n", n);

  QelCRNParameters atmosphere;
  fill_synthetic_atmosphere(atmosphere);
  std::vector<double> pressure(n), scaling(n);
  double checksum = 0;
  double seconds = seconds_of([&] {
    for (std::size_t i = 0; i < n; ++i)
      pressure[i] = atmosphere.NCEPatm_2(sites[i].latitude, sites[i].longitude, sites[i].elevation);
  });
  for (double p : pressure)
    checksum += p;
  report("site pressure (NCEPatm_2)", n, seconds, checksum);

  QelCRNParameters params;
  checksum = 0;
  seconds = seconds_of([&] {
    for (std::size_t i = 0; i < n; ++i)
      scaling[i] = params.stone2000sp(sites[i].latitude, pressure[i], 1);
  });
  for (double s : scaling)
    checksum += s;
  report("production scaling (stone2000sp)", n, seconds, checksum);

  // Per particle: a fresh scheme, the shielding fold, steady-state 10Be and
  // 26Al at the particle's depth, as the concentration rasters do per cell.
  checksum = 0;
  seconds = seconds_of([&] {
    QelCRNParticle particle;
    for (std::size_t i = 0; i < n; ++i)
    {
      params.set_Braucher_parameters();
      params.scale_F_values(scaling[i] * sites[i].shielding, {true, true, false, false});
      particle.effective_dLoc = sites[i].effective_depth;
      particle.update_10Be_SSfull(sites[i].erosion, params);
      particle.update_26Al_SSfull(sites[i].erosion, params);
      checksum += particle.Conc_10Be + particle.Conc_26Al;
    }
  });
  report("fold + steady-state 10Be and 26Al", n, seconds, checksum);

  // Fixed fractions, the site's scaling, one particle moved from site to
  // site.
  params.set_Braucher_parameters();
  auto per_particle = [&](const char* name, auto update) {
    double sum = 0;
    const double elapsed = seconds_of([&] {
      QelCRNParticle particle;
      for (std::size_t i = 0; i < n; ++i)
      {
        params.S_t = scaling[i];
        particle.effective_dLoc = sites[i].effective_depth;
        sum += update(particle, sites[i].erosion);
      }
    });
    report(name, n, elapsed, sum);
  };
  per_particle("steady-state 10Be and 26Al", [&](QelCRNParticle& particle, double E) {
    particle.update_10Be_SSfull(E, params);
    particle.update_26Al_SSfull(E, params);
    return particle.Conc_10Be + particle.Conc_26Al;
  });
  per_particle("time step of six nuclides (update_all_CRN)", [&](QelCRNParticle& particle, double E) {
    particle.update_all_CRN(100, E, params);
    return particle.Conc_10Be + particle.Conc_21Ne;
  });

  std::printf("peak memory %.1f MB\n", peak_memory_mib());
  return 0;
}
