// The file names that the help tables give are the names the programs write.
// Every "_Suffix" a help row names (such as "Filename includes _SO" or
// "Writes _FDIST: ...") is read from the program's own parameter table, the
// program is run on a small DEM with the switches of those rows on, and the
// suffix must be part of the name of a file the runs wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "AtmosphereFixture.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelNumberText.hpp"
#include "../../programs/qelmo-basic-metrics/parameters.hpp"
#include "../../programs/qelmo-channel-extraction/parameters.hpp"
#include "../../programs/qelmo-chi-mapping/parameters.hpp"
#include "../../programs/qelmo-cosmo-tool/parameters.hpp"
#include "../../programs/qelmo-hillslope-channel-coupling/parameters.hpp"

using qeltest::ScratchDir;

namespace
{
bool is_name_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The output suffixes a help text names: words that start with "_" (not an
// underscore inside a key name such as remove_seas), with a ".csv" that
// follows them. A placeholder in angle brackets ("_basin_<i>_perimeter.csv")
// stands for any text.
std::vector<std::string> suffixes_named_in(const std::string& text)
{
  std::vector<std::string> found;
  for (std::size_t i = 0; i < text.size(); ++i)
  {
    if (text[i] != '_' || (i > 0 && (is_name_character(text[i - 1]) || text[i - 1] == '>')))
      continue;
    std::size_t end = i;
    while (end < text.size())
    {
      if (is_name_character(text[end]))
        ++end;
      else if (text[end] == '<' && text.find('>', end) != std::string::npos)
        end = text.find('>', end) + 1;
      else
        break;
    }
    if (text.compare(end, 4, ".csv") == 0)
      end += 4;
    found.push_back(text.substr(i, end - i));
    i = end;
  }
  return found;
}

// Suffix -> the keys whose help rows name it.
std::map<std::string, std::set<std::string>> suffixes_of_help(const QelParameterTable& table)
{
  std::map<std::string, std::set<std::string>> suffixes;
  for (const std::string& key : table.keys())
  {
    const std::vector<std::string>& row = table.help().at(key);
    for (const std::string& suffix : suffixes_named_in(row.at(2) + " " + row.at(3)))
      suffixes[suffix].insert(key);
  }
  return suffixes;
}

// Whether the file name holds the suffix as a whole part of the name: what
// follows it is the extension, another "_" part or the end.
bool file_name_holds(const std::string& file_name, const std::string& suffix)
{
  std::string pattern;
  for (std::size_t i = 0; i < suffix.size(); ++i)
  {
    if (suffix[i] == '<')
    {
      pattern += "[^/]*";
      i = suffix.find('>', i);
    }
    else if (suffix[i] == '.')
      pattern += "\\.";
    else
      pattern += suffix[i];
  }
  return std::regex_search(file_name, std::regex(pattern + "(?=[._]|$)"));
}

TEST(QelHelpFileNames, SuffixesAreReadFromTheHelpTexts)
{
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Filename includes _CN. Each row is a channel pixel.", {"_CN"}},
      {"Prints the stream-order raster (_SO) and the mask (_MaskedStreamNetwork).", {"_SO", "_MaskedStreamNetwork"}},
      {"Writes _chi_data_map.csv. Also switches find_basins on.", {"_chi_data_map.csv"}},
      {"See the remove_seas flag and threshold_contributing_pixels.", {}},
      {"Files _basin_<i>_perimeter.csv and _CLEANperimeter.csv.", {"_basin_<i>_perimeter.csv", "_CLEANperimeter.csv"}},
      {"Its files are prefix.CRNParam and prefix_CRNData.csv.", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(suffixes_named_in(c.first), c.second) << c.first;

  EXPECT_TRUE(file_name_holds("run_AT_SO.bil", "_SO"));
  EXPECT_TRUE(file_name_holds("run_chi_coord_basins.csv", "_chi_coord"));
  EXPECT_TRUE(file_name_holds("run_basin_3_perimeter.csv", "_basin_<i>_perimeter.csv"));
  // A suffix in another case, or one that is only the start of a longer part,
  // is a different name.
  EXPECT_FALSE(file_name_holds("run_Fill.bil", "_FILL"));
  EXPECT_FALSE(file_name_holds("run_hs.bil", "_HS"));
  EXPECT_FALSE(file_name_holds("run_SOURCES.bil", "_SO"));
}

// ---------------------------------------------------------------------------
// The runs
// ---------------------------------------------------------------------------

// The basin fixture: one valley down the centre column (15) of 40 rows and
// 31 columns of 10 m, between two crests 10 cells to either side. Hillsides
// rise 5 m per cell from the valley to the crests and fall 5 m per cell from
// them to the east and west edges; the valley falls 1 m per row to the
// southern edge, and the three northern rows fall 2 m per row to the north,
// so the valley's basin touches no edge but at its outlet.
//
//   col:  0 ... 4 | 5 ... 15 ... 25 | 26 ... 30
//         to the edge  crest valley crest  to the edge
const int kBasinRows = 40;
const int kBasinCols = 31;

void write_basin_dem(const std::string& base)
{
  std::vector<float> values;
  for (int row = 0; row < kBasinRows; ++row)
    for (int col = 0; col < kBasinCols; ++col)
    {
      const int across = std::abs(col - 15);
      const float hillside = across <= 10 ? 5.0f * static_cast<float>(across)
                                          : 50.0f - 5.0f * static_cast<float>(across - 10);
      const float along = static_cast<float>(kBasinRows - 1 - std::max(row, 3));
      const float north_fall = 2.0f * static_cast<float>(3 - std::min(row, 3));
      values.push_back(1000.0f + along + hillside - north_fall);
    }
  qeltest::write_utm_bil(base, kBasinRows, kBasinCols, values);
}

// One run of a program in a scratch directory holding the basin DEM "dem",
// after `prepare` has written what else the switches read.
struct HelpRun
{
    std::string Switches;
    void (*Prepare)(const ScratchDir&) = nullptr;
};

// A raster of `value` on the basin's grid, as `name` in the directory.
void write_basin_grid(const ScratchDir& dir, const std::string& name, float value)
{
  qeltest::write_utm_bil(dir.file(name), kBasinRows, kBasinCols,
                         std::vector<float>(static_cast<std::size_t>(kBasinRows * kBasinCols), value));
}

// "latitude,longitude" of the centre of a cell of the basin DEM in `dir`.
std::string point_of_cell(const ScratchDir& dir, int row, int col)
{
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  QelCoordinateConverterLLandUTM converter;
  double latitude = 0, longitude = 0;
  dem.get_lat_and_long_locations(row, col, latitude, longitude, converter);
  return qel_format_general(latitude, 12) + "," + qel_format_general(longitude, 12) + "\n";
}

// The valley floor from row 5 to the outlet as a channel table with
// positions, elevation and flow distance.
void write_valley_channel(const ScratchDir& dir, const std::string& name)
{
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  std::string table = "latitude,longitude,X,Y,elevation(m),flow distance(m)\n";
  for (int row = 5; row < kBasinRows; ++row)
  {
    float x = 0, y = 0;
    dem.get_x_and_y_locations(row, 15, x, y);
    const std::string position = point_of_cell(dir, row, 15);
    table += position.substr(0, position.size() - 1) + "," + std::to_string(x) + "," + std::to_string(y) + "," +
             std::to_string(dem.get_data_element(row, 15)) + "," + std::to_string((kBasinRows - 1 - row) * 10) +
             "\n";
  }
  qeltest::write_file(dir.file(name), table);
}

// Every file name the runs wrote.
std::set<std::string> names_written_by(const std::string& program, const std::vector<HelpRun>& runs)
{
  std::set<std::string> written;
  for (const HelpRun& run : runs)
  {
    ScratchDir dir;
    write_basin_dem(dir.file("dem"));
    if (run.Prepare)
      run.Prepare(dir);
    const std::set<std::string> before = qeltest::directory_names(dir.path());
    const qeltest::CommandResult result =
        qeltest::run_program_with_driver(program, dir, run.Switches + "\n");
    EXPECT_EQ(result.exit_status, 0) << program << " with\n" << run.Switches << "\n" << result.standard_output;
    for (const std::string& name : qeltest::names_added(before, qeltest::directory_names(dir.path())))
      written.insert(name);
  }
  return written;
}

void expect_every_named_suffix_written(const std::string& program, const QelParameterTable& table,
                                       const std::vector<HelpRun>& runs)
{
  const std::map<std::string, std::set<std::string>> suffixes = suffixes_of_help(table);
  ASSERT_FALSE(suffixes.empty()) << program;
  const std::set<std::string> written = names_written_by(program, runs);
  std::string all_written;
  for (const std::string& name : written)
    all_written += " " + name;
  for (const auto& suffix : suffixes)
  {
    bool found = false;
    for (const std::string& name : written)
      found = found || file_name_holds(name, suffix.first);
    std::string keys;
    for (const std::string& key : suffix.second)
      keys += " " + key;
    EXPECT_TRUE(found) << program << ": the help of" << keys << " names " << suffix.first
                       << ", which no run wrote. Written:" << all_written;
  }
}

// Channels start at 20 contributing cells: the valley from its head.
const char* const kValleyChannels = "threshold_contributing_pixels: 20\n";

TEST(QelHelpFileNames, ChannelExtractionWritesTheFilesItsHelpNames)
{
  expect_every_named_suffix_written(
      "qelmo-channel-extraction", channel_extraction_parameters(),
      {{std::string(kValleyChannels) +
        "print_fill_raster: true\nwrite_hillshade: true\nprint_stream_order_raster: true\n"
        "print_wiener_filtered_raster: true\nprint_curvature: true\nsurface_fitting_radius: 15\n"
        "print_dinf_drainage_area_raster: true\nprint_d8_drainage_area_raster: true\n"
        "print_QuinnMD_drainage_area_raster: true\nprint_FreemanMD_drainage_area_raster: true\n"
        "print_MD_drainage_area_raster: true\nprint_sources_to_csv: true\nprint_sources_to_raster: true\n"
        "print_junctions_to_csv: true"},
       // The network of a channel-heads file: one head at the valley's top.
       {std::string(kValleyChannels) + "CHeads_file: heads\nprint_stream_order_raster: true",
        [](const ScratchDir& dir) {
          qeltest::write_file(dir.file("heads.csv"), "latitude,longitude\n" + point_of_cell(dir, 5, 15));
        }}});
}

TEST(QelHelpFileNames, ChiMappingWritesTheFilesItsHelpNames)
{
  const std::string valley_basin = std::string(kValleyChannels) +
                                   "minimum_basin_size_pixels: 10\nmaximum_basin_size_pixels: 100000\n"
                                   "n_iterations: 2\ntarget_nodes: 10\n"
                                   "minimum_segment_length: 3\nskip: 0\n";
  expect_every_named_suffix_written(
      "qelmo-chi-mapping", chi_mapping_parameters(),
      {{valley_basin +
        "print_fill_raster: true\nwrite_hillshade: true\nprint_d8_drainage_area_raster: true\n"
        "print_stream_order_raster: true\nprint_channels_to_csv: true\nprint_junction_index_raster: true\n"
        "print_junctions_to_csv: true\nprint_sources_to_csv: true\nprint_sources_to_raster: true\n"
        "create_network: true\nlink_length: 50\nprint_chi_coordinate_raster: true\n"
        "mask_chi_coordinate_raster_with_basins: true\nprint_simple_chi_map_to_csv: true\n"
        "print_simple_chi_map_with_basins_to_csv: true\nprint_segmented_M_chi_map_to_csv: true\n"
        "print_basic_M_chi_map_to_csv: true\nprint_chi_data_maps: true\nprint_basin_raster: true\n"
        "print_source_keys: true\nprint_baselevel_keys: true\ncheck_chi_maps: true\ncalculate_NCI: true\n"
        "print_slope_area_data: true\nSA_vertical_interval: 3\nsegment_slope_area_data: true\n"
        "bootstrap_SA_data: true\nN_SA_bootstrap_iterations: 5"},
       {valley_basin + "print_segmented_M_chi_map_to_csv: true\nprint_segments: true\nprint_segments_raster: true"},
       {valley_basin +
        "calculate_MLE_collinearity: true\nprint_profiles_fxn_movern_csv: true\n"
        "calculate_MLE_collinearity_with_points: true\ncalculate_MLE_collinearity_with_points_MC: true\n"
        "MC_point_iterations: 5\nmovern_disorder_test: true\ndisorder_use_uncert: true\nn_movern: 2"},
       {valley_basin +
        "use_precipitation_raster_for_chi: true\nprecipitation_fname: rain\nprint_discharge_raster: true\n"
        "print_chi_no_discharge: true",
        [](const ScratchDir& dir) { write_basin_grid(dir, "rain", 1.0f); }}});
}

TEST(QelHelpFileNames, HillslopeChannelCouplingWritesTheFilesItsHelpNames)
{
  const std::string valley_basin = std::string(kValleyChannels) +
                                   "minimum_basin_size_pixels: 10\nn_iterations: 2\ntarget_nodes: 10\n"
                                   "minimum_segment_length: 3\nskip: 0\nsurface_fitting_radius: 15\n";
  expect_every_named_suffix_written(
      "qelmo-hillslope-channel-coupling", coupling_parameters(),
      {{valley_basin +
        "print_fill_raster: true\nwrite_hillshade: true\nprint_slope: true\nprint_aspect: true\n"
        "print_curvature: true\nprint_planform_curvature: true\nprint_stream_order_raster: true\n"
        "print_basin_raster: true\nprint_chi_data_maps: true\nprint_segmented_M_chi_map_to_csv: true\n"
        "print_segments: true\nprint_segments_raster: true\nrun_HFR_analysis: true\n"
        "print_hillslope_traces: true\nThreshold_Hilltop_Gradient: 10\nThreshold_Hilltop_Curvature: 10\n"
        "print_sources_to_csv: true\nprint_channels_to_line_vector: true"},
       {valley_basin +
        "run_HFR_analysis: true\nuse_legacy_HFR: true\nwrite_hilltops: true\nwrite_hilltop_curvature: true\n"
        "write_hillslope_length: true\nwrite_hillslope_gradient: true\nwrite_hillslope_relief: true\n"
        "Threshold_Hilltop_Gradient: 10\nThreshold_Hilltop_Curvature: 10"}});
}

TEST(QelHelpFileNames, BasicMetricsWritesTheFilesItsHelpNames)
{
  const std::string channels = std::string(kValleyChannels) + "minimum_basin_size_pixels: 10\n";
  expect_every_named_suffix_written(
      "qelmo-basic-metrics", basic_metrics_parameters(),
      {{channels +
        "print_fill_raster: true\nwrite_hillshade: true\nsurface_fitting_radius: 15\n"
        "print_smoothed_elevation: true\nprint_slope: true\nprint_aspect: true\nprint_curvature: true\n"
        "print_planform_curvature: true\nprint_profile_curvature: true\nprint_tangential_curvature: true\n"
        "print_point_classification: true\nprint_directional_gradients: true\nprint_REI_raster: true\n"
        "print_relief_raster: true\nrelief_window: 50\nprint_dinf_drainage_area_raster: true\n"
        "print_d8_drainage_area_raster: true\nprint_QuinnMD_drainage_area_raster: true\n"
        "print_FreemanMD_drainage_area_raster: true\nprint_MD_drainage_area_raster: true\n"
        "print_distance_from_outlet: true\nprint_flow_direction_raster: true\nprint_stream_order_raster: true\n"
        "print_channels_to_csv: true\nprint_sources_to_csv: true\n"
        "print_junction_index_raster: true\nprint_junctions_to_csv: true\nprint_channel_tips_raster: true\n"
        "print_wiener_filtered_raster: true\nprint_trimmed_raster: true\nprint_chi_data_maps: true\n"
        "print_basin_raster: true\nclip_raster_to_basins: true\ncalculate_basin_statistics: true\n"
        "print_basin_perimeters: true\nprint_junction_angles_to_csv: true\n"
        "print_junction_angles_to_csv_in_basins: true\nprint_segment_bearings_and_gradients_to_csv: true\n"
        "print_segment_bearings_and_gradients_to_csv_in_basins: true\ncalculate_hypsometric_integral: true\n"
        "HI_bin_width: 10\nHI_lower_limit: 1000\nHI_upper_limit: 1100\nextract_ridges: true\n"
        "print_raster_without_seas: true\noverwrite_raster_without_seas: false\n"
        "remove_nodes_influenced_by_edge: true\ndivide_finder: true\nn_row_or_col_for_strips: 2\n"
        "print_nearest_to_nodata_rasters: true\npunch_nodata: true\npunch_raster_prefix: punch\n"
        "punch_threshold: 0\ncreate_valley_trough: true\nget_valley_centreline: true",
        [](const ScratchDir& dir) {
          // Punched where the raster is at or below 0: the valley floor.
          std::vector<float> punch(static_cast<std::size_t>(kBasinRows * kBasinCols), 1.0f);
          for (int row = 0; row < kBasinRows; ++row)
            punch[static_cast<std::size_t>(row * kBasinCols + 15)] = 0.0f;
          qeltest::write_utm_bil(dir.file("punch"), kBasinRows, kBasinCols, punch);
        }},
       // The channel table with surface metrics is written in place of _CN.csv.
       {channels + "print_channels_to_csv: true\nprint_channel_data_plus_surface_metrics: true"},
       {"replace_pixels: true", [](const ScratchDir& dir) {
          qeltest::write_file(dir.file("pixels_to_replace.csv"), "x,y,value\n500155,4000005,7\n");
        }},
       {"elevation_change: 5"},
       {"calculate_window_size: true"},
       {"calculate_swath_along_line: true\nswath_points_csv: swath.csv\nswath_point_spacing: 10\n"
        "swath_width: 100\nswath_bin_spacing: 50",
        [](const ScratchDir& dir) {
          qeltest::write_file(dir.file("swath.csv"),
                              "latitude,longitude\n" + point_of_cell(dir, 20, 0) + point_of_cell(dir, 20, 30));
        }},
       {"burn_raster_to_csv: true\nburn_raster_prefix: dem\ncsv_to_burn_name: points.csv",
        [](const ScratchDir& dir) {
          qeltest::write_file(dir.file("points.csv"), "latitude,longitude\n" + point_of_cell(dir, 20, 15));
        }},
       {std::string(kValleyChannels) +
        "tag_nodes: true\ntagged_raster_input_name: tags\ntag_downslope_nodes: true\n"
        "extract_single_channel: true\nchannel_and_valley_width_extraction: true\nvalley_points_csv: valley.csv",
        [](const ScratchDir& dir) {
          std::vector<float> tags(static_cast<std::size_t>(kBasinRows * kBasinCols), -9999.0f);
          tags[static_cast<std::size_t>(20 * kBasinCols + 15)] = 3;
          qeltest::write_utm_bil(dir.file("tags"), kBasinRows, kBasinCols, tags);
          qeltest::write_file(dir.file("single_channel_source"), "latitude,longitude\n" + point_of_cell(dir, 6, 15));
          std::string valley = "latitude,longitude\n";
          for (int row = 6; row < 30; ++row)
            valley += point_of_cell(dir, row, 15);
          qeltest::write_file(dir.file("valley.csv"), valley);
        }},
       {"impose_single_channel: true\nfixed_channel_csv_name: river.csv\n"
        "isolate_pixels_draining_to_fixed_channel: true",
        [](const ScratchDir& dir) { write_valley_channel(dir, "river.csv"); }}});
}

TEST(QelHelpFileNames, CosmoToolWritesTheFilesItsHelpNames)
{
  expect_every_named_suffix_written(
      "qelmo-cosmo-tool", cosmo_tool_parameters(),
      {{"write_hillshade: true\ncalculate_snow_shielding: true\nprint_production_raster: true\n"
        "print_pressure_raster: true\ncalculate_CRN_concentration_raster: true\n"
        "burn_raster_to_csv: true\nburn_raster_prefix: dem\ncsv_to_burn_name: points.csv",
        [](const ScratchDir& dir) {
          qeltest::write_standard_atmosphere(dir.path() + "/");
          qeltest::write_file(dir.file("points.csv"), "latitude,longitude\n" + point_of_cell(dir, 20, 15));
        }},
       {"calculate_accumulated_CRN_concentration: true\ncosmo_concentration_raster_prefix: run_CONC\n"
        "calculate_average_erosion_from_erosion_raster: true\nprint_outlet_accumulated_concentration: true\n"
        "sample_accumulated_conc_in_channels: true\nthinning_factor_for_sampling: 1\n"
        "threshold_pixels_for_sampling: 20",
        [](const ScratchDir& dir) {
          // The concentration raster the accumulation reads, from a run of its own.
          qeltest::write_standard_atmosphere(dir.path() + "/");
          const qeltest::CommandResult forward = qeltest::run_program_with_driver(
              "qelmo-cosmo-tool", dir, "calculate_CRN_concentration_raster: true\n");
          ASSERT_EQ(forward.exit_status, 0) << forward.standard_output;
        }},
       {std::string(kValleyChannels) +
        "calculate_erosion_rates_new: true\npoints_filename: samples.csv\nprint_channels_to_csv: true",
        [](const ScratchDir& dir) {
          qeltest::write_standard_atmosphere(dir.path() + "/");
          const std::string point = point_of_cell(dir, 30, 15);
          qeltest::write_file(dir.file("samples.csv"),
                              "latitude,longitude,Be10_CONC\n" + point.substr(0, point.size() - 1) + ",100000\n");
        }},
       {"cosmo_parameter_prefix: crn\nmake_shielding_rasters: true\nspawn_cosmo_basins: true",
        [](const ScratchDir& dir) {
          // A cosmogenic run "crn": one 10Be sample on the valley floor, the
          // DEM as its only raster, the atmosphere grids of the directory.
          qeltest::write_standard_atmosphere(dir.path() + "/");
          const std::string point = point_of_cell(dir, 30, 15);
          qeltest::write_file(dir.file("crn_CRNData.csv"),
                              "Sample_name,Latitude,Longitude,Nuclide,Concentration,Uncertainty,Standardisation\n"
                              "V1," + point.substr(0, point.size() - 1) + ",Be10,100000,3000,07KNSTD\n");
          qeltest::write_file(dir.file("crn_CRNRasters.csv"), dir.file("dem") + ",0,0\n");
          qeltest::write_file(dir.file("crn.CRNParam"), "path_to_atmospheric_data: " + dir.path() + "/\n");
        }}});
}
}  // namespace
