// Synthetic atmosphere grids in the layout of "NCEP2.bin" and
// "NCEP_hgt.bin": little-endian 64-bit floats, 73 latitudes (90 to -90 in
// steps of 2.5 degrees) by 145 longitudes (0 to 360 in steps of 2.5), each
// grid stored column after column. Real climatology is the user's data and
// never part of the tests.
#ifndef QELMO_TEST_ATMOSPHERE_FIXTURE_HPP
#define QELMO_TEST_ATMOSPHERE_FIXTURE_HPP

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qeltest
{
inline double fixture_latitude(int row) { return 90.0 - 2.5 * row; }
inline double fixture_longitude(int column) { return 2.5 * column; }

inline void write_little_endian_doubles(const std::string& path, const std::vector<double>& values,
                                        std::size_t byte_count)
{
  std::vector<unsigned char> bytes;
  for (double value : values)
  {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
      bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
  }
  if (byte_count < bytes.size())
    bytes.resize(byte_count);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes both files into `directory` (which ends in "/"), with sea-level
// pressure (hPa) and temperature (deg C) given as functions of latitude and
// longitude, and zero level grids. `NCEP2_bytes` shortens "NCEP2.bin".
inline void write_atmosphere_grids(const std::string& directory,
                                   const std::function<double(double, double)>& sea_level_pressure,
                                   const std::function<double(double, double)>& temperature,
                                   std::size_t NCEP2_bytes = SIZE_MAX)
{
  const int rows = 73, columns = 145;
  std::vector<double> surface;
  for (const auto* field : {&sea_level_pressure, &temperature})
    for (int column = 0; column < columns; ++column)
      for (int row = 0; row < rows; ++row)
        surface.push_back((*field)(fixture_latitude(row), fixture_longitude(column)));
  for (int row = 0; row < rows; ++row)
    surface.push_back(fixture_latitude(row));
  for (int column = 0; column < columns; ++column)
    surface.push_back(fixture_longitude(column));
  write_little_endian_doubles(directory + "NCEP2.bin", surface, NCEP2_bytes);
  write_little_endian_doubles(directory + "NCEP_hgt.bin", std::vector<double>(16 * rows * columns, 0.0), SIZE_MAX);
}

// Uniform sea-level pressure 1013.25 hPa and temperature 15 deg C.
inline void write_standard_atmosphere(const std::string& directory)
{
  write_atmosphere_grids(
      directory, [](double, double) { return 1013.25; }, [](double, double) { return 15.0; });
}
}  // namespace qeltest

#endif
