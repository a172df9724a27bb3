// Atmosphere grids and site pressure.
//
// "NCEP2.bin" and "NCEP_hgt.bin" are global reanalysis climatology that the
// user supplies; the system reads them and never produces them. Both are
// headerless little-endian 64-bit floats; a grid has 73 rows (latitudes) and
// 145 columns (longitudes) and is stored column after column, each column
// from row 0 to row 72.
//   NCEP2.bin:    sea-level pressure grid (hPa), temperature grid (deg C),
//                 73 latitudes, 145 longitudes (covering 0 to 360 degrees)
//   NCEP_hgt.bin: two blocks of eight grids, one per pressure level
#include "cosmo/QelCRNParameters.hpp"

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>

namespace
{
constexpr int kLatitudes = 73;
constexpr int kLongitudes = 145;
constexpr int kLevelGrids = 8;
constexpr std::size_t kGridValues = static_cast<std::size_t>(kLatitudes) * kLongitudes;
constexpr double kNoData = -9999;

bool host_is_little_endian()
{
  const std::uint16_t probe = 1;
  unsigned char first_byte;
  std::memcpy(&first_byte, &probe, 1);
  return first_byte == 1;
}

// The first `count` little-endian doubles of a file; a file that cannot be
// opened, or holds fewer, is fatal naming it.
std::vector<double> read_doubles(const std::string& file_name, std::size_t count)
{
  std::ifstream in(file_name, std::ios::binary);
  if (!in.is_open())
    qel_fatal("\nFATAL ERROR: the data file \"" + file_name + "\" doesn't exist");
  std::vector<double> values(count);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(double)));
  const auto bytes_read = static_cast<std::size_t>(in.gcount());
  if (bytes_read != count * sizeof(double))
    qel_fatal("\nFATAL ERROR: the data file \"" + file_name + "\" holds " + std::to_string(bytes_read) +
              " bytes, fewer than the " + std::to_string(count * sizeof(double)) +
              " bytes (64-bit floats on a 73 x 145 grid) of its layout");
  if (!host_is_little_endian())
  {
    for (double& value : values)
    {
      unsigned char bytes[sizeof(double)];
      std::memcpy(bytes, &value, sizeof(double));
      for (std::size_t i = 0; i < sizeof(double) / 2; ++i)
        std::swap(bytes[i], bytes[sizeof(double) - 1 - i]);
      std::memcpy(&value, bytes, sizeof(double));
    }
  }
  return values;
}

// The grid that starts at `offset`, stored column after column; `offset`
// moves past it.
TNT::Array2D<double> grid_from(const std::vector<double>& values, std::size_t& offset)
{
  TNT::Array2D<double> grid(kLatitudes, kLongitudes);
  for (int column = 0; column < kLongitudes; ++column)
    for (int row = 0; row < kLatitudes; ++row)
      grid[row][column] = values[offset++];
  return grid;
}

std::vector<double> slice(const std::vector<double>& values, std::size_t& offset, std::size_t count)
{
  std::vector<double> part(values.begin() + static_cast<std::ptrdiff_t>(offset),
                           values.begin() + static_cast<std::ptrdiff_t>(offset + count));
  offset += count;
  return part;
}
}  // namespace

void QelCRNParameters::load_parameters_for_atmospheric_scaling(std::string path)
{
  std::cout.precision(8);
  if (!path.empty() && path.back() != '/')
    path += "/";

  for (double level : {1000.0, 925.0, 850.0, 700.0, 600.0, 500.0, 400.0, 300.0})
    NCEP_levels.push_back(level);

  const std::vector<double> surface = read_doubles(path + "NCEP2.bin", 2 * kGridValues + kLatitudes + kLongitudes);
  const std::vector<double> heights = read_doubles(path + "NCEP_hgt.bin", 2 * kLevelGrids * kGridValues);

  std::size_t offset = 0;
  TNT::Array2D<double> slp = grid_from(surface, offset);
  TNT::Array2D<double> meantemp = grid_from(surface, offset);
  std::vector<double> latitudes = slice(surface, offset, kLatitudes);
  std::vector<double> longitudes = slice(surface, offset, kLongitudes);

  offset = 0;
  std::vector<TNT::Array2D<double>> first, second;
  for (int level = 0; level < kLevelGrids; ++level)
    first.push_back(grid_from(heights, offset));
  for (int level = 0; level < kLevelGrids; ++level)
    second.push_back(grid_from(heights, offset));

  NCEP_lat = std::move(latitudes);
  NCEP_long = std::move(longitudes);
  NCEP_slp = slp;
  NCEP_meantemp = meantemp;
  NCEP_hgt_first = std::move(first);
  NCEP_hgt_second = std::move(second);
}

double QelCRNParameters::NCEPatm_2(double latitude, double longitude, double elevation)
{
  if (longitude < 0)
    longitude += 360;

  if (NCEP_hgt_second.size() != static_cast<std::size_t>(kLevelGrids))
  {
    std::cout << "You didn't load the NCEP data. Doing that now. " << std::endl;
    std::cout << "Enter path to data files: " << std::endl;
    std::string path;
    if (!(std::cin >> path))
      qel_fatal("\nFATAL ERROR: no directory of the atmosphere data files \"NCEP2.bin\" and \"NCEP_hgt.bin\" "
                "was given on standard input");
    load_parameters_for_atmospheric_scaling(path);
  }

  const double slp = interp2D_bilinear(NCEP_lat, NCEP_long, NCEP_slp, latitude, longitude);
  const double temperature = interp2D_bilinear(NCEP_lat, NCEP_long, NCEP_meantemp, latitude, longitude);
  if (slp == kNoData || temperature == kNoData)
    return kNoData;  // outside the grid (reported by the interpolation)

  // A standard lapse rate of 0.0065 K/m and the exponent 0.03417 / 0.0065.
  const double T = temperature + 273.15;
  const double pressure = slp * std::exp(-(0.03417 / 0.0065) * (std::log(T) - std::log(T - 0.0065 * elevation)));
  return std::isfinite(pressure) ? pressure : kNoData;
}
