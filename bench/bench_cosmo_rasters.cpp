// Cosmogenic rasters of a whole DEM: atmospheric pressure, production
// scaling, the steady-state 10Be concentration (each cell's shielding and
// scaling folded into the production fractions) and, optionally, the
// concentration a stream sample would carry at every node (one pass over
// the flow routing's stack).
//
//   bench_cosmo_rasters [number of cells, default 10000000] [seed, default 1] [accumulate: 0 or 1, default 0]
//
// The DEM is the benchmarks' fractal surface, placed in UTM zone 32 N; the
// atmosphere grids are synthetic (smooth fields in the layout of
// "NCEP2.bin" and "NCEP_hgt.bin"), written to a temporary directory.
#include "BenchSupport.hpp"
#include "cosmo/QelCosmoRaster.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using qelbench::peak_memory_mib;
using qelbench::seconds_of;

namespace
{
void write_doubles(const std::string& path, const std::vector<double>& values)
{
  std::ofstream out(path, std::ios::binary);
  for (double value : values)
  {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
      bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    out.write(reinterpret_cast<const char*>(bytes), 8);
  }
}

// 73 latitudes (90 to -90) by 145 longitudes (0 to 360), column after column.
void write_synthetic_atmosphere(const std::string& directory)
{
  const int rows = 73, columns = 145;
  std::vector<double> surface;
  for (int field = 0; field < 2; ++field)
    for (int c = 0; c < columns; ++c)
      for (int r = 0; r < rows; ++r)
      {
        const double lat = 90 - 2.5 * r, lon = 2.5 * c;
        surface.push_back(field == 0 ? 1013 + 8 * std::cos(lat * 0.05) * std::sin(lon * 0.03)
                                     : 28 * std::cos(lat * 3.14159265 / 180) - 10);
      }
  for (int r = 0; r < rows; ++r)
    surface.push_back(90 - 2.5 * r);
  for (int c = 0; c < columns; ++c)
    surface.push_back(2.5 * c);
  write_doubles(directory + "/NCEP2.bin", surface);
  write_doubles(directory + "/NCEP_hgt.bin", std::vector<double>(16 * rows * columns, 0.0));
}

QelRaster like(const QelRaster& model, float value)
{
  TNT::Array2D<float> grid(model.get_NRows(), model.get_NCols(), value);
  return QelRaster(model.get_NRows(), model.get_NCols(), model.get_XMinimum(), model.get_YMinimum(),
                   model.get_DataResolution(), static_cast<float>(model.get_NoDataValue()), grid,
                   model.get_GeoReferencingStrings());
}

double checksum(const QelRaster& raster)
{
  double sum = 0;
  for (int r = 0; r < raster.get_NRows(); ++r)
    for (int c = 0; c < raster.get_NCols(); ++c)
      if (!raster.is_nodata(r, c))
        sum += raster.get_data_element(r, c);
  return sum;
}

void report(const char* name, long long cells, double seconds, double sum)
{
  std::printf("%-44s %9.3f s %14.3e cells/s   (checksum %.6e)\n", name, seconds, cells / seconds, sum);
}
}  // namespace

int main(int argc, char** argv)
{
  const long long requested = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 10000000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
  const bool accumulate = argc > 3 && std::atoi(argv[3]) != 0;
  const int side = static_cast<int>(std::sqrt(static_cast<double>(requested)));
  const long long cells = static_cast<long long>(side) * side;

  char directory[] = "/tmp/bench_cosmo_rastersXXXXXX";
  if (!mkdtemp(directory))
  {
    std::perror("mkdtemp");
    return 1;
  }
  write_synthetic_atmosphere(directory);

  QelRaster dem = qelbench::fractal_dem(side, seed);
  dem.impose_georeferencing_UTM(32, "N");
  std::printf("%d x %d DEM, %lld cells\n", side, side, cells);

  QelCosmoRaster cosmo(dem);
  QelRaster pressure, production, concentration;
  // The library's progress lines go to a sink while timing.
  std::streambuf* saved = std::cout.rdbuf(nullptr);
  const double pressure_seconds =
      seconds_of([&] { pressure = cosmo.calculate_atm_pressure_raster(dem, directory); });
  const double production_seconds =
      seconds_of([&] { production = cosmo.calculate_production_raster(dem, directory); });
  QelRaster erosion = like(dem, 0.01f), shielding = like(dem, 0.93f), self = like(dem, 3), snow = like(dem, 0);
  const double concentration_seconds = seconds_of([&] {
    concentration = cosmo.calculate_CRN_concentration_raster("Be10", "Braucher", erosion, production, shielding, self,
                                                             snow, false, false);
  });
  std::cout.rdbuf(saved);
  std::cout.clear();
  report("pressure raster", cells, pressure_seconds, checksum(pressure));
  report("production-scaling raster", cells, production_seconds, checksum(production));
  report("steady-state 10Be concentration raster", cells, concentration_seconds, checksum(concentration));

  if (accumulate)
  {
    float min_slope = 0.0001f;
    QelRaster filled = dem.fill(min_slope);
    std::vector<std::string> boundaries(4, "n");
    QelFlowInfo flow(boundaries, filled);
    QelRaster mixed;
    saved = std::cout.rdbuf(nullptr);
    const double seconds =
        seconds_of([&] { mixed = cosmo.calculate_accumulated_CRN_concentration(concentration, erosion, flow); });
    std::cout.rdbuf(saved);
    std::cout.clear();
    report("accumulated concentration raster", cells, seconds, checksum(mixed));
  }

  std::remove((std::string(directory) + "/NCEP2.bin").c_str());
  std::remove((std::string(directory) + "/NCEP_hgt.bin").c_str());
  rmdir(directory);
  std::printf("peak memory %.1f MB\n", peak_memory_mib());
  return 0;
}
