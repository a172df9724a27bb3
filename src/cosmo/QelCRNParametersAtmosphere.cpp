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

#include "toolbox/QelFileKinds.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <sys/stat.h>

namespace
{
// Latitude runs along rows and longitude along columns everywhere below, so the first index of a
// grid goes up to 72 and the second up to 144.
constexpr int kLatitudes = 73;
constexpr int kLongitudes = 145;
constexpr int kLevelGrids = 8;
// The cast comes before the product, so the arithmetic runs in std::size_t. One grid is 73 x 145 =
// 10585 values, and all offsets and byte counts build on this number.
constexpr std::size_t kGridValues = static_cast<std::size_t>(kLatitudes) * kLongitudes;
// NCEPatm_2 compares interpolation results with this value by ==, so it has to equal exactly what
// interp2D_bilinear gives for a point outside the grid.
constexpr double kNoData = -9999;

bool host_is_little_endian()
{
  // The value 1 is stored as bytes 01 00 on a little-endian host and 00 01 on a big-endian one, so
  // the first byte alone tells them apart.
  const std::uint16_t probe = 1;
  unsigned char first_byte;
  std::memcpy(&first_byte, &probe, 1);
  return first_byte == 1;
}

const char* const kAtmosphereFix =
    "; the atmosphere grids NCEP2.bin and NCEP_hgt.bin must be readable files in that folder "
    "(python3 scripts/make-standard-atmosphere.py <folder> writes a uniform standard atmosphere there).";

// The first `count` little-endian doubles of a file; a file that cannot be
// opened, or holds fewer, is fatal naming it.
std::vector<double> read_doubles(const std::string& file_name, std::size_t count)
{
  // Checked before the stream is opened because a failed open alone can't tell a missing file from
  // a folder or a permission problem. The open is still tested below, since the file can change
  // between the two steps.
  const std::string problem = qel_atmosphere_file_problem(file_name);
  if (!problem.empty())
    qel_fatal("\nFATAL ERROR: the data file \"" + file_name + "\" " + problem + kAtmosphereFix);
  std::ifstream in(file_name, std::ios::binary);
  if (!in.is_open())
    qel_fatal("\nFATAL ERROR: the data file \"" + file_name + "\" cannot be read" + kAtmosphereFix);
  std::vector<double> values(count);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(double)));
  // gcount() tells how many bytes really arrived, so a short file is caught here. Bytes past the
  // requested count are not looked at, so a longer file passes. NCEP2.bin needs 2 x 10585 + 73 +
  // 145 = 21388 values, that is 171104 bytes.
  const auto bytes_read = static_cast<std::size_t>(in.gcount());
  if (bytes_read != count * sizeof(double))
    qel_fatal("\nFATAL ERROR: the data file \"" + file_name + "\" holds " + std::to_string(bytes_read) +
              " bytes, fewer than the " + std::to_string(count * sizeof(double)) +
              " bytes (64-bit floats on a 73 x 145 grid) of its layout");
  if (!host_is_little_endian())
  {
    // Each value is reversed in place by four swaps (byte 0 with 7, 1 with 6, 2 with 5, 3 with 4).
    // The bytes go through memcpy so that no double is used while its bytes are in the wrong
    // order.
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
  // The loops must run column first to match the file: value k of a grid lands in row k % 73 and
  // column k / 73, so value 74 goes to row 1, column 1. With the loops exchanged the grid would
  // still fill, but with scrambled positions.
  TNT::Array2D<double> grid(kLatitudes, kLongitudes);
  for (int column = 0; column < kLongitudes; ++column)
    for (int row = 0; row < kLatitudes; ++row)
      grid[row][column] = values[offset++];
  return grid;
}

// Copies the next `count` values and moves `offset` past them, as grid_from does, so calls made in
// file order walk through the buffer. There is no bounds check: the caller must have read enough
// values for all its calls together.
std::vector<double> slice(const std::vector<double>& values, std::size_t& offset, std::size_t count)
{
  std::vector<double> part(values.begin() + static_cast<std::ptrdiff_t>(offset),
                           values.begin() + static_cast<std::ptrdiff_t>(offset + count));
  offset += count;
  return part;
}

// The bounds of what the grids may hold. Sea-level pressures and near-surface
// temperatures beyond every value ever measured on Earth (870 to 1084 hPa,
// -89 to 57 deg C) are not climatology but a wrong unit, a wrong layout or
// damaged bytes, and would put nodata or nonsense into every pressure.
constexpr double kLowestSeaLevelPressure = 800, kHighestSeaLevelPressure = 1100;  // hPa
// Both ends are allowed. The limits assume deg C, so a grid in kelvin, with values such as 288, is
// refused.
constexpr double kLowestTemperature = -100, kHighestTemperature = 60;             // deg C

// "the data file "<name>" holds <what>; <expected> ..."
[[noreturn]] void bad_atmosphere_data(const std::string& file_name, const std::string& what,
                                      const std::string& expected)
{
  // The [[noreturn]] promise rests on qel_fatal not coming back; returning from here would be
  // undefined behaviour.
  qel_fatal("\nFATAL ERROR: the data file \"" + file_name + "\" holds " + what + "; " + expected +
            " (is it an atmosphere grid of the documented layout?)");
}

std::string number(double value) { return qel_format_general(value, 9); }

// Stops at the first cell outside [lowest, highest]. The condition is a negated "inside" test
// because NaN compares false with everything: written as "below or above", it would let NaN
// through. Rows and columns in the message count from 0.
void check_grid(const std::string& file_name, const TNT::Array2D<double>& grid, const std::string& name,
                double lowest, double highest, const std::string& unit)
{
  for (int row = 0; row < grid.dim1(); ++row)
    for (int column = 0; column < grid.dim2(); ++column)
      if (!(grid[row][column] >= lowest && grid[row][column] <= highest))
        bad_atmosphere_data(file_name,
                            "the " + name + " " + number(grid[row][column]) + " at row " + std::to_string(row) +
                                ", column " + std::to_string(column),
                            "a " + name + " lies between " + number(lowest) + " and " + number(highest) + " " + unit);
}

// An axis runs strictly up or down, covers [lowest, highest] and stays
// within `slack` degrees of it.
void check_axis(const std::string& file_name, const std::vector<double>& axis, const std::string& name, double lowest,
                double highest, double slack)
{
  // With a slack of 0 the axis has to begin and end exactly on the two limits.
  const std::string expected = "the " + name + "s run strictly up or down and cover " + number(lowest) + " to " +
                               number(highest) + " degrees, within " + number(lowest - slack) + " to " +
                               number(highest + slack);
  // The first step sets the direction, and every later step must have the same sign. For 90, 87.5,
  // 85 the product is -2.5 x -2.5 = 6.25 and passes; a repeated value gives 0 and fails, as does a
  // change of direction.
  for (std::size_t i = 0; i < axis.size(); ++i)
    if (!std::isfinite(axis[i]) || (i > 0 && !((axis[i] - axis[i - 1]) * (axis[1] - axis[0]) > 0)))
      bad_atmosphere_data(file_name, "the " + name + " " + number(axis[i]) + " at position " + std::to_string(i),
                          expected);
  // The axis is known to be strictly monotonic by now, so its two ends are its minimum and
  // maximum, whichever way it runs.
  const double first = std::min(axis.front(), axis.back()), last = std::max(axis.front(), axis.back());
  if (first > lowest || last < highest || first < lowest - slack || last > highest + slack)
    bad_atmosphere_data(file_name, name + "s from " + number(first) + " to " + number(last), expected);
}

// The level grids get no range check, only a test for NaN and infinity. The level number in the
// message counts from 0 within its block.
void check_finite(const std::string& file_name, const std::vector<TNT::Array2D<double>>& grids,
                  const std::string& block)
{
  for (std::size_t level = 0; level < grids.size(); ++level)
    for (int row = 0; row < grids[level].dim1(); ++row)
      for (int column = 0; column < grids[level].dim2(); ++column)
        if (!std::isfinite(grids[level][row][column]))
          bad_atmosphere_data(file_name,
                              "the value " + number(grids[level][row][column]) + " at row " + std::to_string(row) +
                                  ", column " + std::to_string(column) + " of level grid " + std::to_string(level) +
                                  " of the " + block + " block",
                              "the level grids hold finite numbers");
}
}  // namespace

// Reads both files and checks them in local variables first; the grids and axes become members
// only after every check has passed.
void QelCRNParameters::load_parameters_for_atmospheric_scaling(std::string path)
{
  // File names are appended directly to the path, so it needs a closing slash. An empty path stays
  // empty and means the working directory.
  if (!path.empty() && path.back() != '/')
    path += "/";

  for (double level : {1000.0, 925.0, 850.0, 700.0, 600.0, 500.0, 400.0, 300.0})
    NCEP_levels.push_back(level);

  const std::vector<double> surface = read_doubles(path + "NCEP2.bin", 2 * kGridValues + kLatitudes + kLongitudes);
  const std::vector<double> heights = read_doubles(path + "NCEP_hgt.bin", 2 * kLevelGrids * kGridValues);

  // The four calls below follow the order of the file, and each moves `offset` on. Exchanging two
  // of them would read one quantity as another.
  std::size_t offset = 0;
  TNT::Array2D<double> slp = grid_from(surface, offset);
  TNT::Array2D<double> meantemp = grid_from(surface, offset);
  std::vector<double> latitudes = slice(surface, offset, kLatitudes);
  std::vector<double> longitudes = slice(surface, offset, kLongitudes);
  check_grid(path + "NCEP2.bin", slp, "sea-level pressure", kLowestSeaLevelPressure, kHighestSeaLevelPressure, "hPa");
  check_grid(path + "NCEP2.bin", meantemp, "temperature", kLowestTemperature, kHighestTemperature, "deg C");
  check_axis(path + "NCEP2.bin", latitudes, "latitude", -90, 90, 0);
  // The longitudes must reach 360 as well as 0: 145 columns at 2.5 degrees end at 144 x 2.5 = 360,
  // which gives a point at 359 a neighbour on both sides. The wide slack also accepts axes that
  // extend past this range.
  check_axis(path + "NCEP2.bin", longitudes, "longitude", 0, 360, 360);

  offset = 0;
  std::vector<TNT::Array2D<double>> first, second;
  for (int level = 0; level < kLevelGrids; ++level)
    first.push_back(grid_from(heights, offset));
  // The second block starts where the eight grids of the first one end, so this loop can't be
  // merged with the one above.
  for (int level = 0; level < kLevelGrids; ++level)
    second.push_back(grid_from(heights, offset));
  check_finite(path + "NCEP_hgt.bin", first, "first");
  check_finite(path + "NCEP_hgt.bin", second, "second");

  // NCEPatm_2 takes a full NCEP_hgt_second as the sign that the data are loaded, so it is set
  // last.
  NCEP_lat = std::move(latitudes);
  NCEP_long = std::move(longitudes);
  NCEP_slp = slp;
  NCEP_meantemp = meantemp;
  NCEP_hgt_first = std::move(first);
  NCEP_hgt_second = std::move(second);
}

void QelCRNParameters::report_sites_without_pressure(const std::string& operation, long long count)
{
  if (count > 0)
    qel_warning_stream().counting(count)
        << "Warning: " << operation << ": " << count << " cells have no atmospheric pressure (their elevation "
        << "lies beyond the lapse-rate formula, or they lie outside the atmosphere grids); they hold nodata."
        << std::endl;
}

// Gives the pressure in hPa at a site, or NoPressure. Sea-level pressure and temperature are
// interpolated at the site and then carried up to `elevation`, in metres, by the lapse-rate
// formula.
double QelCRNParameters::NCEPatm_2(double latitude, double longitude, double elevation)
{
  // The longitude axis starts at 0, so a western longitude is turned once around: -120 becomes
  // 240.
  if (longitude < 0)
    longitude += 360;

  // The level grids serve here only as the sign that loading is done; the pressure below uses just
  // the two surface grids.
  if (NCEP_hgt_second.size() != static_cast<std::size_t>(kLevelGrids))
  {
    qel_notice_stream() << "You didn't load the NCEP data. Doing that now. " << std::endl;
    qel_notice_stream() << "Enter path to data files: " << std::endl;
    std::string path;
    if (!(std::cin >> path))
      qel_fatal("\nFATAL ERROR: no directory of the atmosphere data files \"NCEP2.bin\" and \"NCEP_hgt.bin\" "
                "was given on standard input");
    load_parameters_for_atmospheric_scaling(path);
  }

  const double slp = interp2D_bilinear(NCEP_lat, NCEP_long, NCEP_slp, latitude, longitude);
  const double temperature = interp2D_bilinear(NCEP_lat, NCEP_long, NCEP_meantemp, latitude, longitude);
  // An exact comparison is enough: check_grid keeps real pressures and temperatures far from
  // -9999.
  if (slp == kNoData || temperature == kNoData)
    return NoPressure;  // outside the grid (reported by the interpolation)

  // A standard lapse rate of 0.0065 K/m and the exponent 0.03417 / 0.0065.
  const double T = temperature + 273.15;
  // This is slp x ((T - 0.0065 x elevation) / T)^5.257 written with logarithms. With 1013.25 hPa,
  // 15 deg C and 1000 m, the ratio is 281.65 / 288.15 and the result about 898.7 hPa.
  const double pressure = slp * std::exp(-(0.03417 / 0.0065) * (std::log(T) - std::log(T - 0.0065 * elevation)));
  // Above T / 0.0065 metres, about 44331 m at 288.15 K, the second logarithm has a negative
  // argument and gives NaN, which becomes NoPressure here.
  return std::isfinite(pressure) ? pressure : NoPressure;
}

// An empty result means the file can be opened for reading. Any other text is worded to follow the
// file name in a message, as both callers use it.
std::string qel_atmosphere_file_problem(const std::string& file_name)
{
  struct stat status;
  // ENOTDIR counts as missing too: it arises when a part of the path that should be a folder is a
  // file.
  if (stat(file_name.c_str(), &status) != 0)
    return errno == ENOENT || errno == ENOTDIR ? "doesn't exist"
                                               : "cannot be read (" + std::string(std::strerror(errno)) + ")";
  // The type is tested before the open because opening a folder can succeed on Linux and fail only
  // when it is read.
  const std::string not_regular = qel_non_regular_file_text(status.st_mode);
  if (!not_regular.empty())
    return not_regular;
  // stat() needs no read permission on the file itself, so only an actual open shows whether it
  // can be read.
  std::ifstream in(file_name, std::ios::binary);
  if (!in.is_open())
    return "cannot be read (" + std::string(std::strerror(errno)) + ")";
  return "";
}

// Stops at the first grid file that can't be opened; sizes and contents are left to the loading
// step. No slash is added here, so `path` must be empty or end in one.
void qel_require_atmosphere_grids(const std::string& path, const std::string& source)
{
  for (const char* grid : {"NCEP2.bin", "NCEP_hgt.bin"})
  {
    const std::string file_name = path + grid;
    const std::string problem = qel_atmosphere_file_problem(file_name);
    if (!problem.empty())
      qel_fatal("\nFATAL ERROR: the data file \"" + file_name + "\" " + problem + ". The atmosphere grids "
                "NCEP2.bin and NCEP_hgt.bin are read from " + source + "; python3 scripts/make-standard-atmosphere.py "
                "<folder> writes a uniform standard atmosphere there.");
  }
}
