// A raster named by a key whose header is a directory stops every program
// that reads it with a message naming the key, not the file name the reader
// was handed. (A key left unset stops as every unset file key does; see
// QelFileKeys_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AtmosphereFixture.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"

using qeltest::ScratchDir;

namespace
{
struct RasterKeyCase
{
    const char* program;
    // The switches that make the program read the raster, without the key.
    const char* switches;
    const char* key;
};

// The stop for the case: the key, and what is wrong with its value.
std::string expected_stop(const RasterKeyCase& c, const ScratchDir& dir)
{
  return "FATAL ERROR: the parameter \"" + std::string(c.key) + "\" names the raster \"" + dir.file("folder") +
         "\", but \"" + dir.file("folder.hdr") +
         "\" is a directory, not a file; set it to the name of a raster, without extension";
}

const RasterKeyCase kCases[] = {
    {"qelmo-basic-metrics", "punch_nodata: true\n", "punch_raster_prefix"},
    {"qelmo-basic-metrics", "tag_nodes: true\n", "tagged_raster_input_name"},
    {"qelmo-basic-metrics", "burn_raster_to_csv: true\ncsv_to_burn_name: points.csv\n", "burn_raster_prefix"},
    {"qelmo-chi-mapping", "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nprint_litho_info: true\n",
     "litho_raster"},
    {"qelmo-chi-mapping",
     "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nfind_complete_basins_in_window: false\n"
     "test_drainage_boundaries: false\n"
     "use_precipitation_raster_for_chi: true\n"
     "print_chi_coordinate_raster: true\n",
     "precipitation_fname"},
    {"qelmo-cosmo-tool", "calculate_CRN_concentration_raster: true\n", "self_shielding_raster_prefix"},
    {"qelmo-cosmo-tool", "calculate_accumulated_CRN_concentration: true\n", "cosmo_concentration_raster_prefix"},
    {"qelmo-hillslope-channel-coupling", "threshold_contributing_pixels: 50\nread_curvature_raster: true\n",
     "curvature_fname"},
    {"qelmo-hillslope-channel-coupling", "threshold_contributing_pixels: 50\nburn_raster_to_csv: true\n",
     "burn_raster_prefix"},
};
}  // namespace

TEST(QelRasterKeys, ADirectoryRasterStopsNamingItsKey)
{
  for (const RasterKeyCase& c : kCases)
  {
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    std::filesystem::create_directory(dir.file("folder.hdr"));
    // The cosmogenic production reads the atmosphere grids first.
    if (std::string(c.program) == "qelmo-cosmo-tool")
      qeltest::write_standard_atmosphere(dir.path() + "/");
    const std::string switches = std::string(c.switches) + c.key + ": folder\n";
    const auto result = qeltest::run_program_with_driver(c.program, dir, switches);
    const std::string context = std::string(c.program) + " " + c.key;
    EXPECT_EQ(result.exit_status, 1) << context << "\n" << result.standard_output;
    EXPECT_NE(result.standard_output.find(expected_stop(c, dir)), std::string::npos)
        << context << "\n" << result.standard_output << result.standard_error;
  }
}
