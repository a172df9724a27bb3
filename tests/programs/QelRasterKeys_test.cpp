// A raster named by a key that is left unset, or whose header is a directory,
// stops every program that reads it with a message naming the key, not the
// file name the reader was handed ("./NULL.hdr").
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AtmosphereFixture.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"

using qeltest::ScratchDir;

namespace
{
// How the raster key is set: left unset, or naming a raster whose header
// "folder.hdr" is a directory.
enum class Value
{
  Unset,
  Directory
};

struct RasterKeyCase
{
    const char* program;
    // The switches that make the program read the raster, without the key.
    const char* switches;
    const char* key;
    Value value;
};

std::string value_text(Value value) { return value == Value::Unset ? "NULL" : "folder"; }

// The stop for the case: the key, and what is wrong with its value.
std::string expected_stop(const RasterKeyCase& c, const ScratchDir& dir)
{
  const std::string key = "FATAL ERROR: the parameter \"" + std::string(c.key) + "\" ";
  if (c.value == Value::Unset)
    return key + "names no raster (it is NULL); set it to the name of a raster in the read path \"" + dir.path() +
           "/\", without extension";
  return key + "names the raster \"" + dir.file("folder") + "\", but \"" + dir.file("folder.hdr") +
         "\" is a directory, not a file; set it to the name of a raster, without extension";
}

// Unset cases only where the unset value has no stop of its own (the
// precipitation and concentration rasters have one, which names the key or
// the step) and is not the switch's "no raster" (burn rasters).
const RasterKeyCase kCases[] = {
    {"qelmo-basic-metrics", "punch_nodata: true\n", "punch_raster_prefix", Value::Unset},
    {"qelmo-basic-metrics", "punch_nodata: true\n", "punch_raster_prefix", Value::Directory},
    {"qelmo-basic-metrics", "create_valley_trough: true\n", "Punched_raster_prefix", Value::Unset},
    {"qelmo-basic-metrics", "tag_nodes: true\n", "tagged_raster_input_name", Value::Unset},
    {"qelmo-basic-metrics", "tag_nodes: true\n", "tagged_raster_input_name", Value::Directory},
    {"qelmo-basic-metrics", "burn_raster_to_csv: true\ncsv_to_burn_name: points.csv\n", "burn_raster_prefix",
     Value::Directory},
    {"qelmo-chi-mapping", "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nprint_litho_info: true\n",
     "litho_raster", Value::Unset},
    {"qelmo-chi-mapping", "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nprint_litho_info: true\n",
     "litho_raster", Value::Directory},
    {"qelmo-chi-mapping",
     "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nfind_complete_basins_in_window: false\n"
     "test_drainage_boundaries: false\n"
     "use_precipitation_raster_for_chi: true\n"
     "print_chi_coordinate_raster: true\n",
     "precipitation_fname", Value::Directory},
    {"qelmo-cosmo-tool", "calculate_CRN_concentration_raster: true\n", "self_shielding_raster_prefix",
     Value::Directory},
    {"qelmo-cosmo-tool", "calculate_accumulated_CRN_concentration: true\n", "cosmo_concentration_raster_prefix",
     Value::Directory},
    {"qelmo-hillslope-channel-coupling", "threshold_contributing_pixels: 50\nread_curvature_raster: true\n",
     "curvature_fname", Value::Unset},
    {"qelmo-hillslope-channel-coupling", "threshold_contributing_pixels: 50\nread_curvature_raster: true\n",
     "curvature_fname", Value::Directory},
    {"qelmo-hillslope-channel-coupling", "threshold_contributing_pixels: 50\nburn_raster_to_csv: true\n",
     "burn_raster_prefix", Value::Directory},
};
}  // namespace

TEST(QelRasterKeys, AnUnsetOrDirectoryRasterStopsNamingItsKey)
{
  for (const RasterKeyCase& c : kCases)
  {
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    std::filesystem::create_directory(dir.file("folder.hdr"));
    // The cosmogenic production reads the atmosphere grids first.
    if (std::string(c.program) == "qelmo-cosmo-tool")
      qeltest::write_standard_atmosphere(dir.path() + "/");
    const std::string switches = std::string(c.switches) + c.key + ": " + value_text(c.value) + "\n";
    const auto result = qeltest::run_program_with_driver(c.program, dir, switches);
    const std::string context = std::string(c.program) + " " + c.key + " = " + value_text(c.value);
    EXPECT_EQ(result.exit_status, 1) << context << "\n" << result.standard_output;
    EXPECT_NE(result.standard_output.find(expected_stop(c, dir)), std::string::npos)
        << context << "\n" << result.standard_output << result.standard_error;
  }
}
