// The chi coordinate of a chi-mapping run and what is read from it along
// the channels: the chi rasters (from drainage area or from discharge), the
// chi maps, the channel lists, the basins, the segmented M_chi, the chi data
// maps and the key tables.
#include "steps.hpp"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "flow/QelNodeValueCounts.hpp"
#include "keys.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelReport.hpp"

namespace chi_mapping
{
namespace keys = chi_mapping_keys;

// In the rounding of the node areas it is compared with (count x cell area),
// so that a node draining exactly the threshold has no chi at any cell size.
float chi_area_threshold(const ChiMappingRun& run)
{
  return run.Terrain.DEMHeader.area_of_cells(run.Parameters.get(keys::threshold_pixels_for_chi));
}

namespace
{
// The first node of each selected basin: the node just above the receiver
// junction, or the junction's own node.
std::vector<int> basin_starting_nodes(const ChiMappingRun& run)
{
  if (run.Parameters.get(keys::extend_channel_to_node_before_receiver_junction))
    return run.Network.get_node_list_of_penultimate_node_from_junction_list(run.Basins, run.flow());
  return run.Network.get_node_list_from_junction_list(run.Basins);
}

// A nodata precipitation cell would be summed into the discharge below it as
// a large negative amount (and give chi no value), so every node of the flow
// routing needs a precipitation value, on the routing's own grid.
void require_precipitation_on_every_node(const QelFlowInfo& flow, const QelRaster& precipitation,
                                         const std::string& name)
{
  const QelGridHeader flow_grid = qel_grid_numbers(flow);
  QelGridHeader precipitation_grid = qel_grid_numbers(precipitation);
  // Its nodata value is its own; only where the cells lie must agree.
  precipitation_grid.NoDataValue = flow_grid.NoDataValue;
  if (!precipitation_grid.same_grid(flow_grid))
    qel_fatal("\nFATAL ERROR: the precipitation raster " + name + ".bil (" + keys::precipitation_fname.name() +
              ") is not on the grid of the flow routing: " +
              precipitation_grid.grid_differences(flow_grid, "the flow routing") +
              "; give a raster of the DEM's grid.");
  const QelNodeValueCounts counts = qel_count_node_values(flow, precipitation);
  if (counts.Nodata > 0)
    qel_fatal("\nFATAL ERROR: the precipitation raster " + name + " has nodata at " + std::to_string(counts.Nodata) +
              " cells where the DEM has data; the discharge cannot be computed there.");
  // Discharge summed from such cells is not above 0 below them, so chi would
  // have no value anywhere they drain, whatever the area threshold.
  if (counts.Negative > 0)
    qel_fatal("\nFATAL ERROR: the precipitation raster " + name + " (" + keys::precipitation_fname.name() +
              ") is negative at " + std::to_string(counts.Negative) +
              " cells where the DEM has data; precipitation must be 0 or more.");
  if (counts.Positive == 0)
    qel_fatal("\nFATAL ERROR: the precipitation raster " + name + " (" + keys::precipitation_fname.name() +
              ") is 0 at every cell where the DEM has data, so there is no discharge and no chi value; give "
              "precipitation above 0.");
}

// Discharge beyond the range of a 32-bit float (a precipitation raster in
// the wrong units, or damaged) would be infinite and give chi no value.
void require_finite_discharge(const QelRaster& discharge, const std::string& name)
{
  long long overflowing = 0;
  for (int row = 0; row < discharge.get_NRows(); ++row)
    for (int col = 0; col < discharge.get_NCols(); ++col)
      if (!std::isfinite(discharge.get_data_element(row, col)))
        ++overflowing;
  if (overflowing > 0)
    qel_fatal("\nFATAL ERROR: the discharge accumulated from the precipitation raster " + name + " (precipitation "
              "x cell area, summed down the flow paths) exceeds the range of a 32-bit float at " +
              std::to_string(overflowing) + " cells; check the units of the raster.");
}

QelRaster discharge_from_precipitation(const ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string name = parameters.ReadPath + parameters.get(keys::precipitation_fname);
  qel_notice_stream() << "I am loading a precipitation raster. " << name << ".bil" << std::endl
                      << "Note this MUST be the same size as the base DEM or it will crash!" << std::endl;
  QelRaster precipitation(
      parameters.raster_path_of(keys::precipitation_fname, keys::use_precipitation_raster_for_chi.name() + ": true"),
      parameters.DEMReadExtension, parameters.RasterReading);
  require_precipitation_on_every_node(run.flow(), precipitation, name);
  precipitation.raster_multiplier(precipitation.cell_area());
  QelRaster discharge = run.flow().upslope_variable_accumulator(precipitation);
  require_finite_discharge(discharge, name);
  return discharge;
}

}  // namespace

// Chi (m) from each cell's base-level node where the drainage area exceeds
// the threshold; with precipitation, from discharge (per cell the sum over
// itself and its upslope cells of precipitation x cell area). The rasters
// asked for are written.
ChiCoordinate compute_chi_coordinate(const ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const float A_0 = parameters.get(keys::A_0);
  const float m_over_n = parameters.get(keys::m_over_n);
  const bool print_chi = parameters.get(keys::print_chi_coordinate_raster);
  const bool mask_with_basins = parameters.get(keys::mask_chi_coordinate_raster_with_basins);
  const std::string prefix = run.prefix();
  const std::string& extension = run.raster_extension();
  qel_notice_stream() << "Calculating the chi coordinate for A_0: " << A_0 << " and m/n: " << m_over_n
                      << std::endl;
  const float area_threshold = chi_area_threshold(run);
  const QelFlowInfo& flow = run.Terrain.FlowInfo;

  if (!parameters.get(keys::use_precipitation_raster_for_chi))
  {
    ChiCoordinate result{flow.get_upslope_chi_from_all_baselevel_nodes(m_over_n, A_0, area_threshold), QelRaster()};
    if (print_chi)
    {
      result.Chi.write_raster(prefix + "_chi_coord", extension);
      if (mask_with_basins)
      {
        std::vector<int> starting_nodes = basin_starting_nodes(run);
        flow.get_upslope_chi_from_multiple_starting_nodes(starting_nodes, m_over_n, A_0, area_threshold)
            .write_raster(prefix + "_Maskedchi", extension);
      }
    }
    return result;
  }

  ChiCoordinate result{QelRaster(), discharge_from_precipitation(run)};
  QelRaster& discharge = result.Discharge;
  // A raster that goes away hands its grid over.
  result.Chi = flow.get_upslope_chi_from_all_baselevel_nodes(m_over_n, A_0, area_threshold, discharge);
  if (parameters.get(keys::print_discharge_raster))
    discharge.write_raster(prefix + "_Q", extension);
  if (print_chi)
  {
    result.Chi.write_raster(prefix + "_chi_coordQ", extension);
    if (mask_with_basins)
    {
      std::vector<int> starting_nodes = basin_starting_nodes(run);
      flow.get_upslope_chi_from_multiple_starting_nodes(starting_nodes, m_over_n, A_0, area_threshold, discharge)
          .write_raster(prefix + "_Maskedchi_coordQ", extension);
    }
    if (parameters.get(keys::print_chi_no_discharge))
      flow.get_upslope_chi_from_all_baselevel_nodes(m_over_n, A_0, area_threshold)
          .write_raster(prefix + "_chi_coord", extension);
  }
  return result;
}

// ===========================================================================
// Chi tables
// ===========================================================================

QelChiTools chi_only_tool(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi)
{
  QelChiTools tool(run.flow());
  tool.chi_map_automator_chi_only(run.flow(), channels.Sources, channels.Outlets, channels.BaseLevels, run.filled(),
                                  run.flow_distance(), run.drainage_area(), chi);
  return tool;
}

void write_geojson_copy_if_asked(const ChiMappingRun& run, const std::string& stem)
{
  if (run.geojson_copies())
    qel_write_geojson_copy(run.flow().grid_header(), stem + ".csv", stem + ".geojson");
}

void write_simple_chi_map(const ChiMappingRun& run, const QelRaster& chi)
{
  qel_notice_stream() << "I am printing a simple chi map for you to csv." << std::endl;
  const std::string stem = run.prefix() + "_chi_coord";
  QelChiTools(run.flow()).chi_map_to_csv(run.flow(), stem + ".csv", chi);
  write_geojson_copy_if_asked(run, stem);
}

// Named with the read fname: the one output of the program that is.
void write_simple_chi_map_with_basins(const ChiMappingRun& run, const QelRaster& chi)
{
  qel_notice_stream() << "I am printing a simple chi map with basins for you to csv." << std::endl;
  QelChiTools tool(run.flow());
  QelIndexRaster basins = tool.get_basin_raster(run.flow(), run.network(), run.Basins);
  const std::string stem = run.Parameters.WritePath + run.Parameters.ReadFname + "_chi_coord_basins";
  tool.chi_map_to_csv(run.flow(), stem + ".csv", chi, basins);
  write_geojson_copy_if_asked(run, stem);
}

// ===========================================================================
// Channels of the chi analyses
// ===========================================================================

bool channel_analyses_requested(const QelRunParameters& parameters)
{
  for (const QelBoolKey& key :
       {std::cref(keys::print_segmented_M_chi_map_to_csv), std::cref(keys::print_basic_M_chi_map_to_csv),
        std::cref(keys::calculate_MLE_collinearity), std::cref(keys::calculate_MLE_collinearity_with_points_MC),
        std::cref(keys::print_profiles_fxn_movern_csv), std::cref(keys::print_slope_area_data),
        std::cref(keys::print_source_keys), std::cref(keys::print_baselevel_keys), std::cref(keys::print_basin_raster),
        std::cref(keys::MCMC_movern_analysis), std::cref(keys::print_chi_data_maps),
        std::cref(keys::ksn_knickpoint_analysis), std::cref(keys::movern_residuals_test),
        std::cref(keys::movern_disorder_test), std::cref(keys::estimate_best_fit_movern)})
    if (parameters.get(key))
      return true;
  return false;
}

// Every channel of each basin, from its source to where it has run
// n_nodes_to_visit nodes into channels already taken.
ChannelLists extract_channels(const ChiMappingRun& run)
{
  const int n_nodes_to_visit = run.Parameters.get(keys::n_nodes_to_visit);
  qel_notice_stream() << "I am getting the source and outlet nodes for the overlapping channels" << std::endl
                      << "The n_nodes to visit are: " << n_nodes_to_visit << std::endl;
  const std::string rule = qel_rule(53);
  const bool extend = run.Parameters.get(keys::extend_channel_to_node_before_receiver_junction);
  qel_notice_stream() << "\n\n" << rule << "\nI am now getting the channels for the chi tool.\n"
                      << qel_channel_extension_note(extend) << rule << "\n\n" << std::endl;
  ChannelLists channels;
  if (extend)
    run.Network.get_overlapping_channels_to_downstream_outlets(run.Terrain.FlowInfo, run.Basins, run.FlowDistance,
                                                               channels.Sources, channels.Outlets,
                                                               channels.BaseLevels, n_nodes_to_visit);
  else
    run.Network.get_overlapping_channels(run.Terrain.FlowInfo, run.Basins, run.FlowDistance, channels.Sources,
                                         channels.Outlets, channels.BaseLevels, n_nodes_to_visit);
  return channels;
}

// ===========================================================================
// Basins, segments and chi data maps
// ===========================================================================

void write_basins_and_lithology(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi,
                                const QelIndexRaster& lithology)
{
  qel_notice_stream() << "I am going to print the basins for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run, channels, chi);
  tool.print_basins(run.flow(), run.network(), run.Basins, run.prefix());
  if (!run.Parameters.get(keys::print_litho_info))
    return;
  const std::map<int, std::map<int, int>> counts =
      tool.get_basin_lithocount(run.flow(), run.network(), lithology, run.Basins);
  tool.extended_litho_basin_to_csv(run.flow(), run.prefix() + "_SBASLITH.csv", counts);
}

namespace
{
// The table just written by `tool`, a row for each of its nodes, read back
// against the DEM header with the burn raster's value at every row's cell
// added under `column`, written to `burned_file`.
void burn_into_table(const ChiMappingRun& run, const QelChiTools& tool, const std::string& table_file,
                     const QelRaster& raster, const std::string& column, const std::string& burned_file,
                     const char* burning_message)
{
  QelSpatialCSVReader table = QelSpatialCSVReader::rows_as_written(run.Terrain.DEMHeader.grid_header(), table_file);
  qel_notice_stream() << burning_message << std::endl;
  table.burn_raster_data_to_csv_at_nodes(raster, column, run.flow(), tool.get_vectors_of_node());
  qel_notice_stream() << "Now I'll print the data to a new file" << std::endl;
  table.print_data_to_csv(burned_file);
}

}  // namespace

void fit_segments(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi, QelChiTools& tool,
                  int n_iterations, int skip)
{
  const QelRunParameters& parameters = run.Parameters;
  tool.chi_map_automator(run.flow(), channels.Sources, channels.Outlets, channels.BaseLevels, run.filled(),
                         run.flow_distance(), run.drainage_area(), chi,
                         parameters.get(keys::target_nodes), n_iterations, skip,
                         parameters.get(keys::minimum_segment_length), parameters.get(keys::sigma));
}

float longest_segment(const ChiMappingRun& run)
{
  return static_cast<float>(run.Parameters.get(keys::maximum_segment_length));
}

// M_chi of the channels from Monte Carlo segment fitting of their chi-elevation
// profiles; with print_segments one iteration without skipping, and every
// node numbered by its segment.
void segment_channels(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi,
                      const QelBurnRasters& burn)
{
  const QelRunParameters& parameters = run.Parameters;
  qel_notice_stream() << "I am calculating the segmented channels" << std::endl;
  if (channels.Sources.empty())
    qel_warning_stream() << "I don't seem to have any source nodes!" << std::endl;
  const bool number_segments = parameters.get(keys::print_segments);
  QelChiTools tool(run.flow());
  fit_segments(run, channels, chi, tool, number_segments ? 1 : parameters.get(keys::n_iterations),
               number_segments ? 0 : parameters.get(keys::skip));
  if (number_segments)
  {
    tool.segment_counter(run.flow(), longest_segment(run), QelChiTools::SegmentLengthMeasure::Nodes);
    if (parameters.get(keys::print_segments_raster))
      tool.segment_mapping(run.flow(), longest_segment(run), QelChiTools::SegmentLengthMeasure::Nodes)
          .write_raster(run.prefix() + "_Segments", run.raster_extension());
  }

  const std::string stem = run.prefix() + "_MChiSegmented";
  qel_notice_stream() << "Let me print all the data for you into a csv file called " << stem << ".csv"
                      << std::endl;
  tool.print_data_maps_to_file_full(run.flow(), stem + ".csv");
  if (burn.Burns)
  {
    qel_notice_stream() << "You asked me to burn a raster to the csv, I'm attemping to add this to your "
                           "MChiSegmented output.";
    burn_into_table(run, tool, stem + ".csv", burn.Burn, parameters.get(keys::burn_data_csv_column_header),
                    stem + "_burned.csv", "I am burning the raster to the csv file.");
  }
  if (burn.BurnsSecondary)
  {
    qel_notice_stream() << "You asked me to burn a secondary raster to the csv, attemping to add to MChiSegmented "
                           "output.";
    burn_into_table(run, tool, stem + "_burned.csv", burn.SecondaryBurn,
                    parameters.get(keys::secondary_burn_data_csv_column_header), stem + "_burned.csv",
                    "I am burning the secondary raster to the csv file.");
  }
  qel_notice_stream() << "That is your file printed!" << std::endl;
  if (run.geojson_copies())
  {
    qel_notice_stream() << "Now let me print your chi network to a geojson" << std::endl;
    qel_write_geojson_copy(run.flow().grid_header(), stem + ".csv", stem + ".geojson");
  }
}

// The chi data of the channels as the chi-only fill gives them; with
// discharge, once more with chi from drainage area (no area threshold).
void write_check_maps(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi)
{
  const QelRunParameters& parameters = run.Parameters;
  QelChiTools tool = chi_only_tool(run, channels, chi);
  const std::string stem = run.prefix() + "_checkchi";
  if (parameters.get(keys::use_precipitation_raster_for_chi))
  {
    tool.print_chi_data_map_to_csv(run.flow(), stem + "Q.csv");
    write_geojson_copy_if_asked(run, stem + "Q");
    QelRaster chi_from_area = run.Terrain.FlowInfo.get_upslope_chi_from_all_baselevel_nodes(
        parameters.get(keys::m_over_n), parameters.get(keys::A_0), 0.0f);
    tool.chi_map_automator_chi_only(run.flow(), channels.Sources, channels.Outlets, channels.BaseLevels, run.filled(),
                                    run.flow_distance(), run.drainage_area(), chi_from_area);
  }
  tool.print_chi_data_map_to_csv(run.flow(), stem + ".csv");
  write_geojson_copy_if_asked(run, stem);
}

void write_chi_data_maps(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi,
                         const QelBurnRasters& burn)
{
  const QelRunParameters& parameters = run.Parameters;
  qel_notice_stream() << "I am going to print some simple chi data maps for visualisation." << std::endl;
  QelChiTools tool = chi_only_tool(run, channels, chi);
  const bool discharge = parameters.get(keys::use_precipitation_raster_for_chi);
  const std::string table = run.prefix() + (discharge ? "_chi_data_mapQ" : "_chi_data_map");
  const std::string burned_base = run.prefix() + (discharge ? "_chiQ_data_map" : "_chi_data_map");
  const std::string burned = burned_base + "_burned";
  if (parameters.get(keys::use_extended_channel_data))
    tool.print_chi_data_map_to_csv_with_junction_information(run.flow(), run.network(), table + ".csv");
  else
    tool.print_chi_data_map_to_csv(run.flow(), table + ".csv");

  if (burn.Burns)
  {
    qel_notice_stream() << "You asked me to burn a raster to the csv" << std::endl;
    const std::string column = parameters.get(keys::print_litho_info)
                                   ? parameters.WriteFname + "_geol"
                                   : parameters.get(keys::burn_data_csv_column_header);
    qel_notice_stream() << "I am burning the raster into the column header " << column << std::endl;
    burn_into_table(run, tool, table + ".csv", burn.Burn, column, burned + ".csv",
                    "I am burning the raster to the csv file.");
    write_geojson_copy_if_asked(run, burned);
  }
  if (burn.BurnsSecondary)
  {
    qel_notice_stream() << "You asked me to burn a secondary raster to the csv" << std::endl;
    const std::string column = parameters.get(keys::secondary_burn_data_csv_column_header);
    qel_notice_stream() << "I am burning the secondary raster into the column header " << column << std::endl;
    burn_into_table(run, tool, burned + ".csv", burn.SecondaryBurn, column, burned + ".csv",
                    "I am burning the raster to the csv file.");
    if (run.geojson_copies())
      qel_write_geojson_copy(run.flow().grid_header(), burned + ".csv", burned_base + "_secondary_burned.geojson");
  }
  write_geojson_copy_if_asked(run, table);
}

// M_chi from a moving regression along each channel, without segmentation.
void write_basic_m_chi(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi)
{
  QelChiTools tool(run.flow());
  tool.chi_map_automator_rudimentary(run.flow(), channels.Sources, channels.Outlets, channels.BaseLevels,
                                     run.filled(), run.flow_distance(), run.drainage_area(), chi,
                                     run.Parameters.get(keys::basic_Mchi_regression_nodes));
  const std::string stem = run.prefix() + "_MChiBasic";
  tool.print_data_maps_to_file_full(run.flow(), stem + ".csv");
  write_geojson_copy_if_asked(run, stem);
}

void write_key_tables(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi)
{
  qel_notice_stream() << "I am going to print the source and baselevel keys for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run, channels, chi);
  if (run.Parameters.get(keys::print_source_keys))
  {
    tool.print_source_keys(run.flow(), run.prefix() + "_SourceKeys.csv");
    write_geojson_copy_if_asked(run, run.prefix() + "_SourceKeys");
  }
  if (run.Parameters.get(keys::print_baselevel_keys))
  {
    tool.print_baselevel_keys(run.flow(), run.network(), run.prefix() + "_BaselevelKeys.csv");
    write_geojson_copy_if_asked(run, run.prefix() + "_BaselevelKeys");
  }
}
}  // namespace chi_mapping
