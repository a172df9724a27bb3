// Atmosphere grids and site pressure, on synthetic grids of the documented
// layout.
#include "cosmo/QelCRNParameters.hpp"
#include "AtmosphereFixture.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

using qeltest::ScratchDir;

namespace
{
// The lapse-rate formula: slp ((T - 0.0065 h) / T)^(0.03417 / 0.0065), T in K.
double pressure_at(double slp, double temperature_celsius, double elevation)
{
  // With 15 deg C at 1000 m, T is 288.15 K, the ratio is 281.65 / 288.15 = 0.97744 and the
  // exponent about 5.257, which gives 0.8870 of the sea-level pressure: 898.7 hPa from 1013.25.
  const double T = temperature_celsius + 273.15;
  return slp * std::pow((T - 0.0065 * elevation) / T, 0.03417 / 0.0065);
}

// Both fields stay within the limits the loader enforces: pressure runs from 982 to 1028.8 hPa
// over the grid, temperature from -17 to 40.6 deg C. Their latitude slopes have opposite signs and
// the longitude slopes differ, so swapped axes or swapped grids change the result.
double linear_slp(double lat, double lon) { return 1000 + 0.2 * lat + 0.03 * lon; }
double linear_temperature(double lat, double lon) { return 10 - 0.3 * lat + 0.01 * lon; }
}  // namespace

// With the same pressure and temperature at every grid node, interpolation cannot alter the
// inputs, so a wrong result here points at the lapse-rate formula itself and not at the reading
// order of the grids.
TEST(QelCRNParametersAtmosphere, UniformGridsGiveTheLapseRatePressure)
{
  ScratchDir dir;
  qeltest::write_standard_atmosphere(dir.path() + "/");
  QelCRNParameters p;
  QelRecordedReport report;
  p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
  // The elevations include one below sea level, where the ratio exceeds 1 and the pressure rises
  // above the sea-level value. The sites cover both hemispheres, a western longitude and a point
  // in the last longitude cell.
  for (double elevation : {-100.0, 0.0, 500.0, 1000.0, 2500.0, 4000.0, 8848.0})
    for (const auto& site : {std::pair<double, double>{0, 0}, {47.3, 12.7}, {-33.9, -70.6}, {89, 359}})
    {
      const double expected = pressure_at(1013.25, 15, elevation);
      EXPECT_NEAR(p.NCEPatm_2(site.first, site.second, elevation), expected, 1e-6 * expected)
          << elevation << " m at " << site.first << ", " << site.second;
    }
  // At elevation 0 the ratio is 1, so the temperature drops out and the sea-level pressure must
  // come back almost exactly. That allows a far tighter tolerance than above.
  EXPECT_NEAR(p.NCEPatm_2(0, 0, 0), 1013.25, 1e-9);
  // A standard atmosphere's 898.7 hPa at 1000 m.
  EXPECT_NEAR(p.NCEPatm_2(45, 10, 1000), 898.7, 0.1);
  EXPECT_NEAR(p.NCEPatm_2(45, 10, 1000) / 1013.25, 0.8870, 1e-4);
}

TEST(QelCRNParametersAtmosphere, GridsAreReadColumnByColumnAndInterpolatedBilinearly)
{
  // Linear fields are reproduced exactly by bilinear interpolation, so any
  // mix-up of rows, columns or the two grids shows.
  ScratchDir dir;
  // The files store 64-bit numbers, so each node value survives the round trip and the node checks
  // below can use exact equality.
  qeltest::write_atmosphere_grids(dir.path() + "/", linear_slp, linear_temperature);
  QelCRNParameters p;
  QelRecordedReport report;
  p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
  // A spacing of 2.5 degrees with both ends included gives 180 / 2.5 + 1 = 73 latitudes and 360 /
  // 2.5 + 1 = 145 longitudes. These are assertions because the front and back elements are read
  // next.
  ASSERT_EQ(p.NCEP_lat.size(), 73u);
  ASSERT_EQ(p.NCEP_long.size(), 145u);
  EXPECT_EQ(p.NCEP_lat.front(), 90);
  EXPECT_EQ(p.NCEP_long.back(), 360);
  EXPECT_EQ(p.NCEP_slp.dim1(), 73);
  EXPECT_EQ(p.NCEP_slp.dim2(), 145);
  // Rows start at the north pole: row 4 is 90 - 4 * 2.5 = 80 degrees and column 7 is 7 * 2.5 =
  // 17.5 degrees. The next check takes the last cell, the one a wrong stride would be likeliest to
  // miss.
  EXPECT_EQ(p.NCEP_slp[4][7], linear_slp(80, 17.5));
  EXPECT_EQ(p.NCEP_meantemp[72][144], linear_temperature(-90, 360));

  const struct
  {
      // Four of these sites lie between nodes, so they need real interpolation, while (0, 180)
      // falls exactly on row 36, column 72. One lies in the last row of cells before the south
      // pole.
      double lat, lon, elevation;
  } sites[] = {{47.3, 12.7, 0}, {47.3, 12.7, 2000}, {-12.1, 301.4, 350}, {0, 180, 100}, {-89.5, 0.3, 2800}};
  for (const auto& s : sites)
  {
    // Pressure and temperature are each taken at the site first and the formula is applied once
    // afterwards. The formula is not linear in temperature, so interpolating finished node
    // pressures would be a different calculation.
    const double expected = pressure_at(linear_slp(s.lat, s.lon), linear_temperature(s.lat, s.lon), s.elevation);
    EXPECT_NEAR(p.NCEPatm_2(s.lat, s.lon, s.elevation), expected, 1e-6 * expected) << s.lat << ", " << s.lon;
  }
  // Western longitudes are mapped into 0 ... 360.
  EXPECT_DOUBLE_EQ(p.NCEPatm_2(30, -10, 500), p.NCEPatm_2(30, 350, 500));
  // Outside the grid: nodata.
  EXPECT_EQ(p.NCEPatm_2(30, 365, 500), -9999);
}

// Repeated loading on one object is not symmetric: the list of levels grows by eight each time,
// while the grids and axes keep their size. Code that walks the levels after a second load must
// not take their count as the number of height grids.
TEST(QelCRNParametersAtmosphere, LoadingTwiceAppendsLevelsAndReplacesGrids)
{
  ScratchDir dir;
  qeltest::write_standard_atmosphere(dir.path() + "/");
  QelCRNParameters p;
  QelRecordedReport report;
  p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
  // Loading leaves the report's number format as it was.
  qel_notice_stream() << 746910.25 << "\n";
  // The default six significant digits turn 746910.25 into 746910. A higher precision left behind
  // by the loader would let the fraction show.
  EXPECT_EQ(report.text(QelReportChannel::Notice), "746910\n");
  p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
  ASSERT_EQ(p.NCEP_levels.size(), 16u);
  EXPECT_EQ(p.NCEP_levels[0], 1000);
  EXPECT_EQ(p.NCEP_levels[7], 300);
  // Index 8 repeats index 0, which shows that the second load appended its list behind the
  // complete first one, ending with 300 at index 7.
  EXPECT_EQ(p.NCEP_levels[8], 1000);
  EXPECT_EQ(p.NCEP_hgt_first.size(), 8u);
  EXPECT_EQ(p.NCEP_hgt_second.size(), 8u);
  EXPECT_EQ(p.NCEP_lat.size(), 73u);
}

TEST(QelCRNParametersAtmosphere, DirectoryWithoutSeparatorGetsOne)
{
  ScratchDir dir;
  qeltest::write_standard_atmosphere(dir.path() + "/");
  QelCRNParameters p;
  QelRecordedReport report;
  // Plain concatenation would look for a file whose name begins with the folder's own name. The
  // count of second-block grids then shows that the height file was found as well, not only the
  // first file.
  p.load_parameters_for_atmospheric_scaling(dir.path());
  EXPECT_EQ(p.NCEP_hgt_second.size(), 8u);
  EXPECT_NEAR(p.NCEPatm_2(10, 10, 0), 1013.25, 1e-9);
}

TEST(QelCRNParametersAtmosphere, MissingFileIsFatalNamingTheFullPath)
{
  ScratchDir dir;
  // A fatal error ends the process, so the load runs in a child whose exit status and output can
  // be checked here. The path has no trailing separator, yet the message must show the joined
  // path.
  const auto no_grids = qeltest::run_in_child([&] {
    QelCRNParameters p;
    p.load_parameters_for_atmospheric_scaling(dir.path() + "/nothere");
  });
  // Both missing-file messages end in the same advice, so it is kept once and the full output can
  // be compared exactly in each case.
  const std::string fix = "; the atmosphere grids NCEP2.bin and NCEP_hgt.bin must be readable files in that "
                          "folder (python3 scripts/make-standard-atmosphere.py <folder> writes a uniform standard "
                          "atmosphere there).\n";
  EXPECT_EQ(no_grids.exit_status, 1);
  EXPECT_EQ(no_grids.standard_output,
            "\nFATAL ERROR: the data file \"" + dir.path() + "/nothere/NCEP2.bin\" doesn't exist" + fix);

  // Both files are written and only the second is removed, so that the load gets past NCEP2.bin
  // and has to name NCEP_hgt.bin.
  qeltest::write_standard_atmosphere(dir.path() + "/");
  std::remove(dir.file("NCEP_hgt.bin").c_str());
  const auto no_heights = qeltest::run_in_child([&] {
    QelCRNParameters p;
    p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
  });
  EXPECT_EQ(no_heights.exit_status, 1);
  EXPECT_EQ(no_heights.standard_output,
            "\nFATAL ERROR: the data file \"" + dir.path() + "/NCEP_hgt.bin\" doesn't exist" + fix);
}

// A grid that is there but cannot be read as a file is not said to be
// missing.
TEST(QelCRNParametersAtmosphere, GridThatIsNotAFileNamesWhatItIs)
{
  const struct
  {
      const char* kind;
      const char* problem;
  } cases[] = {{"directory", "is a directory, not a file"},
               {"device", "is not a regular file (a device, pipe or socket)"}};
  for (const auto& c : cases)
  {
    // Each case gets its own folder. The regular file must be removed first, because neither a
    // directory nor a symbolic link can be created under a name that is already taken.
    ScratchDir dir;
    qeltest::write_standard_atmosphere(dir.path() + "/");
    std::remove(dir.file("NCEP2.bin").c_str());
    // The conversion to std::string makes this a comparison of characters; == on two const char
    // pointers would compare addresses.
    if (std::string(c.kind) == "directory")
      std::filesystem::create_directory(dir.file("NCEP2.bin"));
    else
      std::filesystem::create_symlink("/dev/null", dir.file("NCEP2.bin"));
    // The query returns the bare phrase without ending the process, and the fatal message below
    // must embed that same phrase, so the two cannot drift apart.
    EXPECT_EQ(qel_atmosphere_file_problem(dir.file("NCEP2.bin")), c.problem);
    const auto result = qeltest::run_in_child([&] {
      QelCRNParameters p;
      p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: the data file \"" + dir.path() +
                                                              "/NCEP2.bin\" " + c.problem + "; the atmosphere grids"))
        << result.standard_output;
  }
  // A missing parent folder is reported in the same way as a missing file.
  EXPECT_EQ(qel_atmosphere_file_problem("/nonexistent-folder/NCEP2.bin"), "doesn't exist");
}

TEST(QelCRNParametersAtmosphere, UnreadableGridIsNotSaidToBeMissing)
{
  // Permissions do not bind the super-user, so the child gives up its rights
  // before it looks at the grid.
  ScratchDir dir(qeltest::ScratchAccess::EveryUser);
  qeltest::write_standard_atmosphere(dir.path() + "/");
  // Only the file loses its permissions. The folder stays open to every user, so the child can
  // still reach the entry after giving up its rights and the refusal comes from the file itself.
  std::filesystem::permissions(dir.file("NCEP2.bin"), std::filesystem::perms::none);
  const auto result = qeltest::run_in_child([&] {
    qeltest::drop_superuser_rights();
    // A test assertion made in the child would not count in this process, so the phrase is printed
    // and checked in the captured output.
    std::cout << "problem: " << qel_atmosphere_file_problem(dir.file("NCEP2.bin")) << std::endl;
    QelCRNParameters p;
    p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "problem: cannot be read (Permission denied)\n"))
      << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: the data file \"" + dir.path() +
                                                            "/NCEP2.bin\" cannot be read (Permission denied)"))
      << result.standard_output;
}

TEST(QelCRNParametersAtmosphere, ShortFileIsFatalNamingIt)
{
  ScratchDir dir;
  // Two grids of 73 * 145 = 10585 numbers plus 218 axis values make 21388 numbers, or 171104
  // bytes. The file is written one number short, at 171096 bytes, the smallest shortfall of a
  // whole value.
  const std::size_t layout_bytes = 8 * (2 * 73 * 145 + 73 + 145);
  qeltest::write_atmosphere_grids(
      dir.path() + "/", linear_slp, linear_temperature, layout_bytes - 8);
  const auto result = qeltest::run_in_child([&] {
    QelCRNParameters p;
    p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: the data file \"" + dir.path() + "/NCEP2.bin\" holds " +
                                        std::to_string(layout_bytes - 8) + " bytes, fewer than the " +
                                        std::to_string(layout_bytes) +
                                        " bytes (64-bit floats on a 73 x 145 grid) of its layout\n");
}

TEST(QelCRNParametersAtmosphere, UnloadedGridsAreAskedForOnStandardInputOnce)
{
  ScratchDir dir;
  qeltest::write_standard_atmosphere(dir.path() + "/");
  // The directory is typed without a separator.
  qeltest::write_file(dir.file("answer.txt"), dir.path() + "\n");
  const auto result = qeltest::run_in_child([&] {
    // Standard input is redirected in the child only, so the test runner keeps its own. Status 3
    // separates a failed redirection from success (0) and from a fatal error (1).
    if (!std::freopen(dir.file("answer.txt").c_str(), "r", stdin))
      std::_Exit(3);
    QelCRNParameters p;
    // The first call finds no grids, prompts and loads. The answer file holds a single line, so a
    // second prompt would meet the end of input and end the child with status 1. Both longitudes
    // name the same meridian, 330 degrees.
    const double first = p.NCEPatm_2(20, -30, 0);
    const double second = p.NCEPatm_2(20, 330, 1000);
    qel_notice_stream().digits(8) << "pressures " << first << " " << second << std::endl;
  });
  EXPECT_EQ(result.exit_status, 0);
  std::ostringstream expected;
  expected.precision(8);
  expected << "You didn't load the NCEP data. Doing that now. \nEnter path to data files: \npressures " << 1013.25
           << " " << pressure_at(1013.25, 15, 1000) << "\n";
  // The whole output is compared, so a repeated prompt or an extra message would fail the test
  // even if both pressures were right. Eight digits are set on both sides for the texts to match.
  EXPECT_EQ(result.standard_output, expected.str());
}

TEST(QelCRNParametersAtmosphere, PromptAtEndOfInputIsFatalNamingWhatItNeeded)
{
  const auto result = qeltest::run_in_child([&] {
    if (!std::freopen("/dev/null", "r", stdin))
      std::_Exit(3);
    QelCRNParameters p;
    // The returned pressure is ignored because the call is expected not to return: the empty input
    // leaves no folder to load from.
    p.NCEPatm_2(20, 30, 0);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "You didn't load the NCEP data. Doing that now. \nEnter path to data files: \n"
            "\nFATAL ERROR: no directory of the atmosphere data files \"NCEP2.bin\" and \"NCEP_hgt.bin\" was given "
            "on standard input\n");
}

namespace
{
// Writes `bytes` over the file at `offset`.
void patch_file(const std::string& path, std::size_t offset, const std::string& bytes)
{
  // Opening for both input and output keeps the existing contents. Output alone would truncate the
  // file, and the loader would then complain about its size instead of the patched value.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string double_bytes(double value)
{
  std::string bytes(8, '\0');
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Shifting the integer puts the lowest byte first whatever the byte order of the host. For 1.0,
  // with bits 0x3FF0000000000000, the last two bytes become F0 and 3F.
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<char>(bits >> (8 * i));
  return bytes;
}

// Byte offsets of the parts of the files (each grid column after column).
constexpr std::size_t kGridBytes = 8 * 73 * 145;
// One grid takes 84680 bytes, so the latitudes start at 169360 and the longitudes 584 bytes later,
// at 169944.
constexpr std::size_t kLatitudeBytes = 2 * kGridBytes, kLongitudeBytes = 2 * kGridBytes + 8 * 73;
// Cells of one column are adjacent, so a column step skips 73 numbers: row 3, column 7 is number 7
// * 73 + 3 = 514, at byte 4112. The offset counts from the start of a grid, and later grids add
// multiples of kGridBytes.
std::size_t cell_offset(int row, int column) { return 8 * (static_cast<std::size_t>(column) * 73 + row); }
}  // namespace

TEST(QelCRNParametersAtmosphere, GridsThatCannotBeAtmosphereAreFatalNamingTheFileAndTheValue)
{
  const double nan = std::nan("");
  const struct
  {
      const char* file;
      // Counted from the start of the file. In NCEP_hgt.bin, nine grids skip the eight of the
      // first block and level grid 0 of the second, so the patch lands in level grid 1.
      std::size_t offset;
      std::string bytes;
      // The axis cases separate order from coverage. A first latitude of 88 still lies above its
      // neighbour 87.5, and a last longitude of 357.6 above 357.5, so both axes stay ordered and
      // fail only because they stop short of 90 or 360.
      const char* message;
  } cases[] = {
      {"NCEP2.bin", cell_offset(3, 7), double_bytes(nan),
       "holds the sea-level pressure nan at row 3, column 7; a sea-level pressure lies between 800 and 1100 hPa"},
      {"NCEP2.bin", cell_offset(0, 0), double_bytes(1e308), "holds the sea-level pressure 1e+308 at row 0, column 0"},
      // Pressures in Pa, not hPa.
      {"NCEP2.bin", cell_offset(72, 144), double_bytes(101325), "the sea-level pressure 101325 at row 72, column 144"},
      {"NCEP2.bin", kGridBytes + cell_offset(10, 20), double_bytes(-273.15),
       "holds the temperature -273.15 at row 10, column 20; a temperature lies between -100 and 60 deg C"},
      {"NCEP2.bin", kGridBytes + cell_offset(1, 1), double_bytes(HUGE_VAL), "holds the temperature inf at row 1"},
      // Garbage bytes: a NaN pattern over the first pressures.
      {"NCEP2.bin", 0, std::string(40, '\xff'), "at row 0, column 0; a sea-level pressure lies between"},
      {"NCEP2.bin", kLatitudeBytes + 8 * 5, double_bytes(nan),
       "holds the latitude nan at position 5; the latitudes run strictly up or down and cover -90 to 90 degrees"},
      {"NCEP2.bin", kLatitudeBytes + 8 * 5, double_bytes(90), "holds the latitude 90 at position 5"},
      {"NCEP2.bin", kLatitudeBytes, double_bytes(95), "holds latitudes from -90 to 95; the latitudes run"},
      {"NCEP2.bin", kLatitudeBytes, double_bytes(88), "holds latitudes from -90 to 88;"},
      {"NCEP2.bin", kLongitudeBytes + 8 * 144, double_bytes(357.6),
       "holds longitudes from 0 to 357.6; the longitudes run strictly up or down and cover 0 to 360 degrees, "
       "within -360 to 720"},
      {"NCEP_hgt.bin", 9 * kGridBytes + cell_offset(4, 5), double_bytes(-HUGE_VAL),
       "holds the value -inf at row 4, column 5 of level grid 1 of the second block; the level grids hold finite "
       "numbers"},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    qeltest::write_standard_atmosphere(dir.path() + "/");
    // One value is patched in otherwise valid files, so the message can only concern that value.
    // The file size does not change, which keeps the size check out of play.
    patch_file(dir.file(c.file), c.offset, c.bytes);
    const auto result = qeltest::run_in_child([&] {
      QelCRNParameters p;
      p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
    });
    EXPECT_EQ(result.exit_status, 1) << c.message;
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "\nFATAL ERROR: the data file \"" + dir.path() + "/" + c.file + "\" holds "))
        << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, c.message)) << result.standard_output;
  }
}

TEST(QelCRNParametersAtmosphere, ExtremeButPossibleGridsAndADescendingLongitudeAxisLoad)
{
  ScratchDir dir;
  // The recorded extremes of Earth's sea-level pressure and temperature.
  qeltest::write_atmosphere_grids(
      dir.path() + "/", [](double lat, double) { return lat > 0 ? 870.0 : 1084.0; },
      [](double lat, double) { return lat > 0 ? -89.2 : 56.7; });
  // Longitudes from 360 down to 0 (the grids do not change with longitude).
  {
    // The inner scope ends the first recording before the next one starts, and the second load
    // gets a fresh object instead of appending to this one's levels.
    QelCRNParameters p;
    QelRecordedReport report;
    p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
    EXPECT_NEAR(p.NCEPatm_2(45, 10, 0), 870.0, 1e-9);
    EXPECT_NEAR(p.NCEPatm_2(-45, 10, 0), 1084.0, 1e-9);
  }
  // The axis is rewritten in place, from 360 at column 0 to 360 - 2.5 * 144 = 0 at the last. The
  // grid cells need no reordering because their values depend on latitude alone.
  for (int column = 0; column < 145; ++column)
    patch_file(dir.file("NCEP2.bin"), kLongitudeBytes + 8 * static_cast<std::size_t>(column),
               double_bytes(360 - 2.5 * column));
  QelCRNParameters p;
  QelRecordedReport report;
  p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
  // The axis is kept in file order and not turned round, so the lookup has to find its cell on a
  // falling axis as well.
  EXPECT_EQ(p.NCEP_long.front(), 360);
  EXPECT_NEAR(p.NCEPatm_2(-45, 10, 1000), pressure_at(1084.0, 56.7, 1000), 1e-9);
}

TEST(QelCRNParametersAtmosphere, SitesWithoutPressureAreCountedInOneWarning)
{
  QelRecordedReport report;
  // A count of zero must write nothing; the single recorded warning below belongs to the second
  // call.
  QelCRNParameters::report_sites_without_pressure("make_it", 0);
  QelCRNParameters::report_sites_without_pressure("make_it", 3);
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  EXPECT_EQ(report.text(QelReportChannel::Warning),
            "Warning: make_it: 3 cells have no atmospheric pressure (their elevation lies beyond the "
            "lapse-rate formula, or they lie outside the atmosphere grids); they hold nodata.\n");
  ASSERT_EQ(report.warnings().size(), 1u);
  EXPECT_EQ(report.warnings()[0].Count, 3);
  // An elevation beyond the lapse-rate formula (the air would be below 0 K).
  ScratchDir dir;
  qeltest::write_standard_atmosphere(dir.path() + "/");
  QelCRNParameters p;
  p.load_parameters_for_atmospheric_scaling(dir.path() + "/");
  // At 50000 m the formula takes off 325 K from 288.15 K, leaving a negative base for a fractional
  // power, which has no real value. The limit for this temperature is 288.15 / 0.0065, about 44331
  // m.
  EXPECT_EQ(p.NCEPatm_2(10, 10, 50000), QelCRNParameters::NoPressure);
}
