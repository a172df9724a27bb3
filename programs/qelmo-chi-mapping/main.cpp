// qelmo-chi-mapping: the chi coordinate of the channels of a DEM, channel
// steepness (M_chi) from segmented chi-elevation profiles, the concavity index
// m/n, slope-area data, the channel concavity index and knickpoints.
//
// The run conditions the DEM, routes flow over it, grows the channel network
// from its sources and selects the basins to analyse; the flow routing, the
// junction network and the basin list are built once and every analysis
// switched on in the parameter file then runs on them, in a fixed order.
// Every output is named output prefix (write path + write fname) + a suffix.
#include "parameters.hpp"

#include "keys.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/QelProgramStartup.hpp"
#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"

namespace
{
namespace keys = chi_mapping_keys;

// ===========================================================================
// Parameter fix-ups and input conditioning
// ===========================================================================

// A channel threshold close to the smallest basin leaves basins with too few
// channel pixels to fit; it is lowered to half the smallest basin. The
// comparison is the single-precision quotient against 0.8.
void fix_threshold_against_basin_size(QelRunParameters& parameters)
{
  std::cout << std::endl
            << std::endl
            << qel_rule(37) << std::endl
            << "I am going to check your parameters and fix ones likeley to lead to segmentation faults."
            << std::endl;
  const float threshold = static_cast<float>(parameters.get(keys::threshold_contributing_pixels));
  const float smallest_basin = static_cast<float>(parameters.get(keys::minimum_basin_size_pixels));
  const float quotient = threshold / smallest_basin;
  if (static_cast<double>(quotient) > 0.8)
  {
    std::cout << "Resetting the threshold contributing pixels to half the minimum basin size." << std::endl;
    parameters.set(keys::threshold_contributing_pixels, static_cast<int>(0.5f * smallest_basin));
  }
}

void report_channel_heads(const QelRunParameters& parameters)
{
  std::cout << std::endl
            << std::endl
            << qel_rule(29) << std::endl
            << "Let me check on the channel heads." << std::endl
            << "The parameter map is: " << parameters.get(keys::CHeads_file)
            << " and the value used is: " << parameters.CHeadsFile << std::endl
            << std::endl;
}

// The program key BaselevelJunctions_file and the parser's file key
// "baselevel junctions fname" both name the file; the program key wins. The
// read path is put in front of a bare file name.
std::string choose_baselevel_junctions_file(const QelRunParameters& parameters, QelParameterParser& parser)
{
  const std::string name = qel_choose_baselevel_junctions_file(
      parameters.get(keys::BaselevelJunctions_file), parser.get_BaselevelJunctions_file(),
      "No baselevel junctions file found. I am going to use algorithms to extract basins.", "");
  std::cout << std::endl
            << std::endl
            << "I need to check your baselevel junctions file, to see if it is in the correct path. " << std::endl;
  return parser.check_for_path_and_add_read_path_if_required(name);
}

// The concavity and knickpoint master switches set groups of other switches.
// They run in this order, each seeing what the one before left, so the
// analysis without the bootstrap wins when both concavity switches are on.
void apply_master_switches(QelRunParameters& parameters)
{
  auto switch_on_basins_and_common_tests = [&parameters]() {
    if (parameters.get(keys::get_basins_from_outlets))
      parameters.set(keys::test_drainage_boundaries, true);
    else
      parameters.set(keys::find_complete_basins_in_window, true);
    for (const QelBoolKey& key : {std::cref(keys::print_basin_raster), std::cref(keys::write_hillshade),
                                  std::cref(keys::print_chi_data_maps), std::cref(keys::print_profiles_fxn_movern_csv),
                                  std::cref(keys::movern_disorder_test), std::cref(keys::disorder_use_uncert),
                                  std::cref(keys::print_slope_area_data), std::cref(keys::segment_slope_area_data)})
      parameters.set(key, true);
    parameters.set(keys::force_all_basins, false);
  };
  const std::string rule = qel_rule(39);
  const char* const citation = "Please cite Kestrin et al., 2018 (the QelmoTerrain concavity paper, see the docs).";

  if (parameters.get(keys::estimate_best_fit_movern_no_bootstrap))
  {
    std::cout << std::endl
              << std::endl
              << rule << std::endl
              << "You have set the concavity analysis in motion!" << std::endl
              << "You are not using the bootstrap method. " << std::endl
              << "This means you will only use the disorder metric to get a robust estimate of concavity."
              << std::endl
              << "Slope-area analysis will also be run, but we do not trust this at all" << std::endl
              << citation << std::endl
              << "We do trust the disorder metric, but if you want a fuller picture of concavity" << std::endl
              << "you may wish to turn on the bootstrap method." << std::endl
              << "estimate_best_fit_movern: true" << std::endl
              << "estimate_best_fit_movern_no_bootstrap: false" << std::endl
              << "Be warned: the bootstrap analysis takes a VERY LONG time." << std::endl
              << rule << std::endl
              << std::endl
              << std::endl;
    switch_on_basins_and_common_tests();
    for (const QelBoolKey& key : {std::cref(keys::estimate_best_fit_movern), std::cref(keys::calculate_MLE_collinearity),
                                  std::cref(keys::calculate_MLE_collinearity_with_points_MC)})
      parameters.set(key, false);
  }
  if (parameters.get(keys::estimate_best_fit_movern))
  {
    std::cout << std::endl
              << std::endl
              << rule << std::endl
              << "You have set the full concavity analysis in motion!" << std::endl
              << "This includes the disorder metric and the bootstrap metric." << std::endl
              << "The bootstrap metric takes a VERY LONG time to run. " << std::endl
              << "If you haven't got all week, we suggest running the disorder metric only." << std::endl
              << "estimate_best_fit_movern_no_bootstrap: true" << std::endl
              << "Slope-area analysis will also be run, but we do not trust this at all" << std::endl
              << citation << std::endl
              << "We do trust the disorder metric, but if you want a fuller picture of concavity" << std::endl
              << rule << std::endl
              << std::endl
              << std::endl;
    switch_on_basins_and_common_tests();
    parameters.set(keys::calculate_MLE_collinearity, true);
    parameters.set(keys::calculate_MLE_collinearity_with_points_MC, true);
  }
  if (parameters.get(keys::ksn_knickpoint_analysis))
  {
    parameters.set(keys::write_hillshade, true);
    parameters.set(keys::print_basin_raster, true);
  }
}

// A named file that cannot be opened becomes "NULL": basins are then
// selected by algorithm.
std::string check_baselevel_junctions_file(std::string name)
{
  if (name.empty())
  {
    std::cout << "You have a null baselevel junctions file; the string is empty." << std::endl;
    return name;
  }
  if (qel_names_no_file(name))
  {
    std::cout << "You have a null baselevel junctions file, it is: " << name << std::endl;
    return name;
  }
  name = RemoveControlCharactersFromEndOfString(name);
  std::cout << "You have selected a baselevel junctions file, it is: " << name << std::endl
            << "Let me check if it exists..." << std::endl;
  std::ifstream file(name);
  if (!file.is_open())
  {
    std::cout << "\nWHOOPS the baselevel file: \"" << name << "\" doesn't exist" << std::endl
              << "I am changing it to a NULL value!" << std::endl;
    return "NULL";
  }
  return name;
}

// The fix-ups, the choice of the baselevel-junctions file and the file-name
// lines, between the help answer and the DEM. Returns the file name settled
// for the basin selection.
std::string settle_switches_and_files(QelProgramStartup& startup)
{
  QelRunParameters& parameters = startup.parameters();
  report_channel_heads(parameters);
  const std::string chosen = choose_baselevel_junctions_file(parameters, startup.parser());
  apply_master_switches(parameters);
  startup.print_file_names();
  return check_baselevel_junctions_file(chosen);
}

// Chi is only defined where channels start, so its threshold cannot exceed
// the channel threshold.
void fix_chi_threshold(QelRunParameters& parameters)
{
  if (parameters.get(keys::threshold_pixels_for_chi) > parameters.get(keys::threshold_contributing_pixels))
  {
    std::cout << "WARNING: you have chosen a threshold pixels for chi which is greater" << std::endl
              << "   the threshold contributing pixels. Defaulting so these are equal." << std::endl;
    parameters.set(keys::threshold_pixels_for_chi, parameters.get(keys::threshold_contributing_pixels));
  }
}

// The lithology raster on the DEM's extent, nodata where the DEM is, written
// as "_LITHRAST" so that it can be burned like any other raster.
QelIndexRaster load_lithology(const QelRunParameters& parameters, const QelRaster& dem)
{
  const std::string name = parameters.raster_path_of(keys::litho_raster);
  const std::string header = name + ".hdr";
  std::cout << "Your lithologic map is: " << std::endl << header << std::endl;
  if (!std::ifstream(header).is_open())
    qel_fatal("No lithology raster. Please check the prefix is correctly spelled and without the extention\n"
              "The file you tried to give me is: " +
              name + "\nBut it does not exists");
  std::cout << "The lithologic raster exists. It has a prefix of: " << std::endl << name << std::endl;
  QelIndexRaster lithology = QelIndexRaster(name, parameters.DEMReadExtension).clip_to_smaller_raster(dem);
  lithology.NoData_from_another_raster(dem);
  const std::string written = parameters.output_prefix() + "_LITHRAST";
  std::cout << "I am now writing a lithologic raster clipped to the extent of your topographic raster to make the "
               "plotting easier"
            << std::endl;
  lithology.write_raster(written, parameters.DEMReadExtension);
  std::cout << written << std::endl;
  return lithology;
}

// With lithology on, the burned raster is the clipped lithology just written
// and there is no secondary raster (an empty name never opens).
QelBurnRasters load_burn_rasters(QelRunParameters& parameters)
{
  if (parameters.get(keys::print_litho_info))
    return qel_load_burn_rasters(parameters, parameters.output_prefix() + "_LITHRAST", "");
  return qel_load_burn_rasters_from_read_path(parameters);
}

// ===========================================================================
// The run state
// ===========================================================================

// The three channel lists of the chi analyses: entry i is channel i's source
// node, the node where it stops and the base-level node of its basin.
struct ChannelLists
{
    std::vector<int> Sources;
    std::vector<int> Outlets;
    std::vector<int> BaseLevels;
};

// What every analysis of the run reads: built once, in the order of the
// stages below, and held until the run ends.
struct ChiMappingRun
{
    ChiMappingRun(QelConditionedTerrain& terrain, QelRunParameters& parameters, QelIndexRaster& lithology,
                  QelBurnRasters& burn, std::string baselevel_junctions_file)
        : Terrain(terrain), Parameters(parameters), Lithology(lithology), Burn(burn),
          Flow(qel_flow_rasters(terrain.FlowInfo)), BaselevelJunctionsFile(std::move(baselevel_junctions_file))
    {
    }

    QelConditionedTerrain& Terrain;
    QelRunParameters& Parameters;
    // Empty unless print_litho_info.
    QelIndexRaster& Lithology;
    QelBurnRasters& Burn;
    QelFlowRasters Flow;
    // The baselevel-junctions file as the fix-ups left it ("NULL" for none).
    std::string BaselevelJunctionsFile;

    std::vector<int> Sources;
    QelJunctionNetwork Network;
    // Junction numbers of the basins to analyse, in selection order.
    std::vector<int> Basins;

    // The chi coordinate every chi analysis reads (A_0 and m/n of the
    // parameter file; the knickpoint and concavity-index analyses replace it)
    // and, with precipitation, the discharge it was computed from.
    QelRaster Chi;
    QelRaster Discharge;
    // The chi tool of the run: the chi tables and the segmentation.
    QelChiTools ChiTool;
    // Empty unless a channel analysis is switched on.
    ChannelLists Channels;

    // The analyses read and write through the library's non-const interfaces;
    // the run objects themselves are never replaced.
    QelFlowInfo& flow() const { return Terrain.FlowInfo; }
    QelRaster& filled() const { return Terrain.FilledSurface; }
    std::string prefix() const { return Parameters.output_prefix(); }
    const std::string& raster_extension() const { return Parameters.DEMReadExtension; }
    bool geojson_copies() const { return Parameters.get(keys::convert_csv_to_geojson); }
};

// ===========================================================================
// Channel network and basin selection
// ===========================================================================

// The channel-heads file is read by its x and y columns; its name is taken
// with or without ".csv".
std::vector<int> sources_from_channel_heads_file(const ChiMappingRun& run)
{
  std::string name = run.Parameters.ReadPath + run.Parameters.CHeadsFile;
  std::cout << "Loading channel heads from the file: " << name << std::endl;
  const std::string csv = ".csv";
  if (name.size() >= csv.size() && name.compare(name.size() - csv.size(), csv.size(), csv) == 0)
    name.erase(name.size() - csv.size());
  const std::vector<int> sources = run.flow().Ingest_Channel_Heads(name, "csv", 2);
  std::cout << "\t Got sources!" << std::endl;
  return sources;
}

std::vector<int> sources_from_threshold(const ChiMappingRun& run)
{
  const int threshold = run.Parameters.get(keys::threshold_contributing_pixels);
  std::cout << std::endl
            << std::endl
            << std::endl
            << qel_rule(34) << std::endl
            << "The channel head file is null. " << std::endl
            << "Getting sources from a threshold of " << threshold << " pixels." << std::endl;
  // A copy of the raster shares its grid.
  QelIndexRaster contributing_pixels = run.Flow.ContributingPixels;
  const std::vector<int> sources = run.flow().get_sources_index_threshold(contributing_pixels, threshold);
  std::cout << "The number of sources is: " << sources.size() << std::endl;
  return sources;
}

void find_sources_and_network(ChiMappingRun& run)
{
  std::cout << "\t Loading Sources..." << std::endl
            << "\t Source file is... " << run.Parameters.CHeadsFile << std::endl;
  run.Sources = qel_names_no_file(run.Parameters.CHeadsFile) ? sources_from_threshold(run)
                                                               : sources_from_channel_heads_file(run);
  run.Network.create(run.Sources, run.flow());
}

void write_network_outputs(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  if (parameters.get(keys::print_channels_to_csv))
  {
    std::cout << "I am going to print the channel network." << std::endl;
    qel_write_channel_network_table(run.Network, run.flow(), prefix + "_CN", run.filled(), parameters);
  }
  if (parameters.get(keys::create_network))
  {
    const int link_length = parameters.get(keys::link_length);
    std::cout << "LINK LENGTH: " << link_length << std::endl;
    run.Network.CreateNetwork(run.flow(), link_length, run.filled(), run.Flow.FlowDistance, run.Flow.DrainageArea,
                              prefix + "_network_nodes");
    if (run.geojson_copies())
      qel_write_geojson_copy(prefix + "_network_nodes.csv", prefix + "_network_nodes.geojson");
  }
  if (parameters.get(keys::print_junctions_to_csv))
  {
    std::cout << "I am writing the junctions to csv." << std::endl;
    qel_write_junction_table(run.Network, run.flow(), prefix + "_JN", parameters);
  }
  if (parameters.get(keys::print_sources_to_csv))
  {
    run.flow().print_vector_of_nodeindices_to_csv_file_with_latlong(run.Sources, prefix + "_ATsources.csv");
    run.flow().print_vector_of_nodeindices_to_csv_file(run.Sources, prefix + "_ATsources_rowcol.csv");
    if (run.geojson_copies())
      qel_write_geojson_copy(prefix + "_ATsources.csv", prefix + "_ATsources.geojson");
  }
  if (parameters.get(keys::print_sources_to_raster))
    run.flow().write_NodeIndexVector_to_QelIndexRaster(run.Sources).write_raster(prefix + "_AT_CH_old",
                                                                                 run.raster_extension());
  qel_write_network_rasters(run.Network, prefix, parameters);
}

// Junctions named in the baselevel-junctions file, without numbers that are
// no junction of this network (a file of none leaves no basin, which stops
// the run); pruned of edge-influenced basins unless test_drainage_boundaries
// is off.
std::vector<int> basins_from_junctions_file(ChiMappingRun& run)
{
  std::vector<int> junctions =
      qel_read_baselevel_junctions(run.BaselevelJunctionsFile, run.Network.get_NJunctions());
  if (!run.Parameters.get(keys::test_drainage_boundaries))
    return junctions;
  std::cout << "I am pruning junctions that are influenced by the edge of the DEM!" << std::endl
            << "This is necessary because basins draining to the edge will have incorrect chi values." << std::endl;
  return run.Network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, run.flow(), run.filled());
}

std::vector<int> prune_basins_draining_to_the_edge(ChiMappingRun& run, std::vector<int>& junctions)
{
  std::cout << std::endl << std::endl << "I am going to remove basins draining to the edge." << std::endl;
  return run.Network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, run.flow(), run.filled());
}

// Outlet points snapped to channels of order 2 or more; the junctions found,
// in point order, without edge-influenced and nested basins.
std::vector<int> basins_from_outlet_points(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "I am getting your basins from a list of nodes. " << std::endl;
  const std::string outlet_file = parameters.ReadPath + parameters.get(keys::basin_outlet_csv);
  std::cout << "The basin file is: " << outlet_file << std::endl;
  QelRasterInfo dem_header = run.Terrain.DEMHeader;
  const QelSpatialCSVReader outlets(dem_header, outlet_file);
  const std::vector<double> latitudes = outlets.get_latitude();
  const std::vector<double> longitudes = outlets.get_longitude();
  std::cout << "I am reading the following samples: " << std::endl;
  for (std::size_t i = 0; i < latitudes.size() && i < longitudes.size(); ++i)
    std::cout << "Ingested point number: " << i << " lat: " << latitudes[i] << " long: " << longitudes[i]
              << std::endl;

  std::vector<float> xs, ys;
  outlets.get_x_and_y_from_latlong(xs, ys);
  const int search_radius = parameters.get(keys::search_radius_nodes);
  std::cout << "The search radius is: " << search_radius << std::endl;
  const int minimum_stream_order = 2;
  std::vector<int> valid_points, snapped_nodes, junctions;
  run.Network.snap_point_locations_to_channels(xs, ys, search_radius, minimum_stream_order, run.flow(),
                                               valid_points, snapped_nodes, junctions);
  std::cout << "The number of valid points is: " << valid_points.size() << std::endl;
  if (parameters.get(keys::test_drainage_boundaries))
    junctions = prune_basins_draining_to_the_edge(run, junctions);
  if (junctions.empty())
    qel_fatal("I did not find any valid basins from your outlet. Check your latitude and longitude (WGS84) "
              "columns.\n" +
              qel_deciding_keys_line(parameters, {keys::basin_outlet_csv, keys::search_radius_nodes,
                                                  keys::threshold_contributing_pixels, keys::test_drainage_boundaries}));
  if (junctions.size() > 1)
    junctions = run.Network.Prune_Junctions_If_Nested(junctions, run.flow(), run.Flow.ContributingPixels);
  std::cout << " I finished the basin selection from outlets." << std::endl;
  return junctions;
}

// Base-level junctions of basins large enough, then either the largest
// complete basin of each or those not draining to the edge.
std::vector<int> basins_by_area(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const int smallest = parameters.get(keys::minimum_basin_size_pixels);
  std::vector<int> base_levels = run.Network.get_BaseLevelJunctions();
  std::cout << "Removing basins with fewer than " << smallest << " pixels" << std::endl;
  std::vector<int> junctions =
      run.Network.Prune_Junctions_Area(base_levels, run.flow(), run.Flow.ContributingPixels, smallest);
  std::cout << "Now I have " << junctions.size() << " baselelvel junctions left. " << std::endl;
  if (parameters.get(keys::find_largest_complete_basins))
  {
    std::cout << "I am looking for the largest basin not influenced by nodata within all baselevel nodes."
              << std::endl;
    return run.Network.Prune_To_Largest_Complete_Basins(junctions, run.flow(), run.filled(),
                                                        run.Flow.ContributingPixels);
  }
  if (parameters.get(keys::test_drainage_boundaries))
    return prune_basins_draining_to_the_edge(run, junctions);
  return junctions;
}

std::vector<int> basins_by_algorithm(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "To reiterate, there is no base level junction file. I am going to select basins for you using an "
               "algorithm. "
            << std::endl;
  if (parameters.get(keys::get_basins_from_outlets))
    return basins_from_outlet_points(run);
  if (parameters.get(keys::find_complete_basins_in_window))
  {
    std::cout << "I am going to look for basins in a pixel window that are not influended by nodata." << std::endl
              << "I am also going to remove any nested basins." << std::endl;
    return run.Network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
        run.flow(), run.filled(), run.Flow.ContributingPixels, parameters.get(keys::minimum_basin_size_pixels),
        parameters.get(keys::maximum_basin_size_pixels));
  }
  return basins_by_area(run);
}

// The keys that chose the basins of this run, for the message of a run left
// without one.
std::vector<QelKeyName> basin_deciding_keys(const ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::vector<QelKeyName> deciding;
  if (parameters.get(keys::force_all_basins))
    deciding = {keys::force_all_basins};
  else if (!run.BaselevelJunctionsFile.empty() && !qel_names_no_file(run.BaselevelJunctionsFile))
    deciding = {keys::BaselevelJunctions_file};
  else if (parameters.get(keys::get_basins_from_outlets))
    deciding = {keys::get_basins_from_outlets, keys::basin_outlet_csv, keys::search_radius_nodes};
  else if (parameters.get(keys::find_complete_basins_in_window))
    deciding = {keys::find_complete_basins_in_window, keys::minimum_basin_size_pixels,
                keys::maximum_basin_size_pixels};
  else
    deciding = {keys::minimum_basin_size_pixels, keys::find_largest_complete_basins,
                keys::test_drainage_boundaries};
  deciding.push_back(keys::threshold_contributing_pixels);
  for (const QelBoolKey& key :
       {std::cref(keys::only_take_largest_basin), std::cref(keys::remove_basins_by_outlet_elevation)})
    if (parameters.get(key))
      deciding.push_back(key);
  return deciding;
}

// The basins every chi analysis treats: one per junction of the list. A run
// without a basin stops here.
void select_basins(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  if (parameters.get(keys::force_all_basins))
  {
    std::cout << "I am forcing all the basins to be analysed" << std::endl;
    run.Basins = run.Network.get_BaseLevelJunctions();
  }
  else if (!run.BaselevelJunctionsFile.empty() && !qel_names_no_file(run.BaselevelJunctionsFile))
    run.Basins = basins_from_junctions_file(run);
  else
    run.Basins = basins_by_algorithm(run);

  if (parameters.get(keys::only_take_largest_basin))
  {
    std::cout << "I am only going to take the largest basin." << std::endl;
    run.Basins = run.Network.Prune_Junctions_Largest(run.Basins, run.flow(), run.Flow.ContributingPixels);
  }
  if (parameters.get(keys::remove_basins_by_outlet_elevation))
  {
    const float lower = parameters.get(keys::lower_outlet_elevation_threshold);
    const float upper = parameters.get(keys::upper_outlet_elevation_threshold);
    std::cout << "I am only going to take basins within an elevation window." << std::endl
              << "The upper and lower thresholds are: " << lower << " and: " << upper << std::endl;
    run.Basins = run.Network.Prune_Junctions_Elevation_Window(run.Basins, run.flow(), run.filled(), lower, upper);
  }

  std::cout << "The number of basins I will analyse is: " << run.Basins.size() << std::endl;
  if (run.Basins.empty())
    qel_fatal("I am stopping here since I don't have any basins to analyse.\n" +
              qel_deciding_keys_line(parameters, basin_deciding_keys(run)));
  std::cout << "The baselevel junction numbers are: " << std::endl;
  for (int junction : run.Basins)
    std::cout << junction << ", ";
  std::cout << std::endl;
}

// ===========================================================================
// Chi coordinates
// ===========================================================================

// threshold_pixels_for_chi cells as an area, in single precision.
float chi_area_threshold(const ChiMappingRun& run)
{
  const float cell_size = run.Terrain.DEMHeader.get_DataResolution();
  return static_cast<float>(run.Parameters.get(keys::threshold_pixels_for_chi)) * cell_size * cell_size;
}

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
    qel_fatal("\nFATAL ERROR: the precipitation raster " + name + ".bil (precipitation_fname) is not on the grid of "
              "the flow routing: " + precipitation_grid.grid_differences(flow_grid, "the flow routing") +
              "; give a raster of the DEM's grid.");
  const TNT::Array2D<int>& node_index = flow.get_NodeIndex();
  long long missing = 0;
  long long negative = 0;
  long long positive = 0;
  for (int row = 0; row < flow.get_NRows(); ++row)
    for (int col = 0; col < flow.get_NCols(); ++col)
    {
      if (node_index[row][col] == flow.get_NoDataValue())
        continue;
      if (precipitation.is_nodata(row, col))
        ++missing;
      else if (precipitation.get_data_element(row, col) < 0)
        ++negative;
      else if (precipitation.get_data_element(row, col) > 0)
        ++positive;
    }
  if (missing > 0)
    qel_fatal("\nFATAL ERROR: the precipitation raster " + name + " has nodata at " + std::to_string(missing) +
              " cells where the DEM has data; the discharge cannot be computed there.");
  // Discharge summed from such cells is not above 0 below them, so chi would
  // have no value anywhere they drain, whatever the area threshold.
  if (negative > 0)
    qel_fatal("\nFATAL ERROR: the precipitation raster " + name + " (precipitation_fname) is negative at " +
              std::to_string(negative) + " cells where the DEM has data; precipitation must be 0 or more.");
  if (positive == 0)
    qel_fatal("\nFATAL ERROR: the precipitation raster " + name + " (precipitation_fname) is 0 at every cell "
              "where the DEM has data, so there is no discharge and no chi value; give precipitation above 0.");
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
  std::cout << "I am loading a precipitation raster. " << name << ".bil" << std::endl
            << "Note this MUST be the same size as the base DEM or it will crash!" << std::endl;
  if (parameters.get(keys::precipitation_fname) == "NULL")
    qel_fatal("You have asked to use a precipitation raster but have not given a name.\n"
              "Set the name of the raster with the keyword precipitation_fname");
  QelRaster precipitation(parameters.raster_path_of(keys::precipitation_fname), parameters.DEMReadExtension);
  require_precipitation_on_every_node(run.flow(), precipitation, name);
  const float cell_size = precipitation.get_DataResolution();
  precipitation.raster_multiplier(cell_size * cell_size);
  QelRaster discharge = run.flow().upslope_variable_accumulator(precipitation);
  require_finite_discharge(discharge, name);
  return discharge;
}

// Makes `target` the raster `value`, sharing its grid: an assignment would
// hold a copy beside it.
void take_raster(QelRaster& target, const QelRaster& value)
{
  target.create_sharing(value.grid_header(), value.get_RasterData_shared());
}

// Chi (m) from each cell's base-level node where the drainage area exceeds
// the threshold; with precipitation, from discharge (per cell the sum over
// itself and its upslope cells of precipitation x cell area). The rasters
// asked for are written.
void compute_chi_rasters(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const float A_0 = parameters.get(keys::A_0);
  const float m_over_n = parameters.get(keys::m_over_n);
  const bool print_chi = parameters.get(keys::print_chi_coordinate_raster);
  const bool mask_with_basins = parameters.get(keys::mask_chi_coordinate_raster_with_basins);
  const std::string prefix = run.prefix();
  const std::string& extension = run.raster_extension();
  std::cout << "Calculating the chi coordinate for A_0: " << A_0 << " and m/n: " << m_over_n << std::endl;
  const float area_threshold = chi_area_threshold(run);

  run.ChiTool = QelChiTools(run.flow());
  QelRaster& chi = run.Chi;
  if (!parameters.get(keys::use_precipitation_raster_for_chi))
  {
    take_raster(chi, run.flow().get_upslope_chi_from_all_baselevel_nodes(m_over_n, A_0, area_threshold));
    if (print_chi)
    {
      chi.write_raster(prefix + "_chi_coord", extension);
      if (mask_with_basins)
      {
        std::vector<int> starting_nodes = basin_starting_nodes(run);
        run.flow()
            .get_upslope_chi_from_multiple_starting_nodes(starting_nodes, m_over_n, A_0, area_threshold)
            .write_raster(prefix + "_Maskedchi", extension);
      }
    }
    return;
  }

  take_raster(run.Discharge, discharge_from_precipitation(run));
  take_raster(chi, run.flow().get_upslope_chi_from_all_baselevel_nodes(m_over_n, A_0, area_threshold, run.Discharge));
  if (parameters.get(keys::print_discharge_raster))
    run.Discharge.write_raster(prefix + "_Q", extension);
  if (print_chi)
  {
    chi.write_raster(prefix + "_chi_coordQ", extension);
    if (mask_with_basins)
    {
      std::vector<int> starting_nodes = basin_starting_nodes(run);
      run.flow()
          .get_upslope_chi_from_multiple_starting_nodes(starting_nodes, m_over_n, A_0, area_threshold,
                                                        run.Discharge)
          .write_raster(prefix + "_Maskedchi_coordQ", extension);
    }
    if (parameters.get(keys::print_chi_no_discharge))
      run.flow()
          .get_upslope_chi_from_all_baselevel_nodes(m_over_n, A_0, area_threshold)
          .write_raster(prefix + "_chi_coord", extension);
  }
}

// ===========================================================================
// Chi tables
// ===========================================================================

// A fresh chi tool with a chi-only fill of the run's channel lists.
QelChiTools chi_only_tool(ChiMappingRun& run, QelRaster& chi)
{
  QelChiTools tool(run.flow());
  tool.chi_map_automator_chi_only(run.flow(), run.Channels.Sources, run.Channels.Outlets, run.Channels.BaseLevels,
                                  run.filled(), run.Flow.FlowDistance, run.Flow.DrainageArea, chi);
  return tool;
}
QelChiTools chi_only_tool(ChiMappingRun& run) { return chi_only_tool(run, run.Chi); }

void write_geojson_copy_if_asked(const ChiMappingRun& run, const std::string& stem)
{
  if (run.geojson_copies())
    qel_write_geojson_copy(stem + ".csv", stem + ".geojson");
}

void write_simple_chi_map(ChiMappingRun& run)
{
  std::cout << "I am printing a simple chi map for you to csv." << std::endl;
  const std::string stem = run.prefix() + "_chi_coord";
  run.ChiTool.chi_map_to_csv(run.flow(), stem + ".csv", run.Chi);
  write_geojson_copy_if_asked(run, stem);
}

// Named with the read fname: the one output of the program that is.
void write_simple_chi_map_with_basins(ChiMappingRun& run)
{
  std::cout << "I am printing a simple chi map with basins for you to csv." << std::endl;
  QelIndexRaster basins = run.ChiTool.get_basin_raster(run.flow(), run.Network, run.Basins);
  const std::string stem = run.Parameters.WritePath + run.Parameters.ReadFname + "_chi_coord_basins";
  run.ChiTool.chi_map_to_csv(run.flow(), stem + ".csv", run.Chi, basins);
  write_geojson_copy_if_asked(run, stem);
}

// ===========================================================================
// Channels of the chi analyses
// ===========================================================================

// Any of these switches needs the channel lists.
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
void extract_channels(ChiMappingRun& run)
{
  const int n_nodes_to_visit = run.Parameters.get(keys::n_nodes_to_visit);
  std::cout << "I am getting the source and outlet nodes for the overlapping channels" << std::endl
            << "The n_nodes to visit are: " << n_nodes_to_visit << std::endl;
  const std::string rule = qel_rule(53);
  ChannelLists& channels = run.Channels;
  if (run.Parameters.get(keys::extend_channel_to_node_before_receiver_junction))
  {
    std::cout << std::endl
              << std::endl
              << rule << std::endl
              << "I am now getting the channels for the chi tool." << std::endl
              << "  These channels extend below the junction to the channel that stops" << std::endl
              << "  just before the receiver junction. This option is used to remain" << std::endl
              << "  consitent with basin ordering, since a 2nd order basin will begin" << std::endl
              << "  at the channel one node upslope of the most upstream 3rd order junction." << std::endl
              << "  If you simply want the channel starting from the selcted junction, " << std::endl
              << "  set the option:" << std::endl
              << "    extend_channel_to_node_before_receiver_junction" << std::endl
              << "  to false." << std::endl
              << rule << std::endl
              << std::endl
              << std::endl;
    run.Network.get_overlapping_channels_to_downstream_outlets(run.flow(), run.Basins, run.Flow.FlowDistance,
                                                               channels.Sources, channels.Outlets,
                                                               channels.BaseLevels, n_nodes_to_visit);
    return;
  }
  std::cout << std::endl
            << std::endl
            << rule << std::endl
            << "I am now getting the channels for the chi tool." << std::endl
            << "  These channels will start from the baselevel junctions selected. " << std::endl
            << "  If you want them to extend to below the junction to the channel that stops" << std::endl
            << "  just before the receiver junction, then set the option:" << std::endl
            << "    extend_channel_to_node_before_receiver_junction" << std::endl
            << "  to true." << std::endl
            << rule << std::endl
            << std::endl
            << std::endl;
  run.Network.get_overlapping_channels(run.flow(), run.Basins, run.Flow.FlowDistance, channels.Sources,
                                       channels.Outlets, channels.BaseLevels, n_nodes_to_visit);
}

// ===========================================================================
// Basins, segments and chi data maps
// ===========================================================================

void write_basins_and_lithology(ChiMappingRun& run)
{
  std::cout << "I am going to print the basins for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run);
  tool.print_basins(run.flow(), run.Network, run.Basins, run.prefix());
  if (!run.Parameters.get(keys::print_litho_info))
    return;
  const std::map<int, std::map<int, int>> counts =
      tool.get_basin_lithocount(run.flow(), run.Network, run.Lithology, run.Basins);
  tool.extended_litho_basin_to_csv(run.flow(), run.prefix() + "_SBASLITH.csv", counts);
}

// The table just written, read back against the DEM header with the burn
// raster's value at every row added under `column`, written to `burned_file`.
void burn_into_table(ChiMappingRun& run, const std::string& table_file, QelRaster& raster, const std::string& column,
                     const std::string& burned_file, const char* burning_message)
{
  QelSpatialCSVReader table(run.Terrain.DEMHeader, table_file);
  std::cout << burning_message << std::endl;
  table.burn_raster_data_to_csv(raster, column);
  std::cout << "Now I'll print the data to a new file" << std::endl;
  table.print_data_to_csv(burned_file);
}

// Monte Carlo segment fits of the chi-elevation profiles of the run's
// channels into `tool`: M_chi, b_chi and the segmented elevation per node.
void fit_segments(ChiMappingRun& run, QelChiTools& tool, int n_iterations, int skip)
{
  const QelRunParameters& parameters = run.Parameters;
  tool.chi_map_automator(run.flow(), run.Channels.Sources, run.Channels.Outlets, run.Channels.BaseLevels,
                         run.filled(), run.Flow.FlowDistance, run.Flow.DrainageArea, run.Chi,
                         parameters.get(keys::target_nodes), n_iterations, skip,
                         parameters.get(keys::minimum_segment_length), parameters.get(keys::sigma));
}

// The most nodes a numbered segment holds.
float longest_segment(const ChiMappingRun& run)
{
  return static_cast<float>(run.Parameters.get(keys::maximum_segment_length));
}

// M_chi of the channels from Monte Carlo segment fitting of their chi-elevation
// profiles; with print_segments one iteration without skipping, and every
// node numbered by its segment.
void segment_channels(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "I am calculating the segmented channels" << std::endl;
  if (run.Channels.Sources.empty())
    std::cout << "I don't seem to have any source nodes!" << std::endl;
  const bool number_segments = parameters.get(keys::print_segments);
  fit_segments(run, run.ChiTool, number_segments ? 1 : parameters.get(keys::n_iterations),
               number_segments ? 0 : parameters.get(keys::skip));
  if (number_segments)
  {
    run.ChiTool.segment_counter(run.flow(), longest_segment(run), QelChiTools::SegmentLengthMeasure::Nodes);
    if (parameters.get(keys::print_segments_raster))
      run.ChiTool.segment_mapping(run.flow(), longest_segment(run), QelChiTools::SegmentLengthMeasure::Nodes)
          .write_raster(run.prefix() + "_Segments", run.raster_extension());
  }

  const std::string stem = run.prefix() + "_MChiSegmented";
  std::cout << "Let me print all the data for you into a csv file called " << stem << ".csv" << std::endl;
  run.ChiTool.print_data_maps_to_file_full(run.flow(), stem + ".csv");
  if (parameters.get(keys::burn_raster_to_csv))
  {
    std::cout << "You asked me to burn a raster to the csv, I'm attemping to add this to your MChiSegmented output.";
    burn_into_table(run, stem + ".csv", run.Burn.Burn, parameters.get(keys::burn_data_csv_column_header),
                    stem + "_burned.csv", "I am burning the raster to the csv file.");
  }
  if (parameters.get(keys::secondary_burn_raster_to_csv))
  {
    std::cout << "You asked me to burn a secondary raster to the csv, attemping to add to MChiSegmented output.";
    burn_into_table(run, stem + "_burned.csv", run.Burn.SecondaryBurn,
                    parameters.get(keys::secondary_burn_data_csv_column_header), stem + "_burned.csv",
                    "I am burning the secondary raster to the csv file.");
  }
  std::cout << "That is your file printed!" << std::endl;
  if (run.geojson_copies())
  {
    std::cout << "Now let me print your chi network to a geojson" << std::endl;
    qel_write_geojson_copy(stem + ".csv", stem + ".geojson");
  }
}

// The chi data of the channels as the chi-only fill gives them; with
// discharge, once more with chi from drainage area (no area threshold).
void write_check_maps(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  QelChiTools tool = chi_only_tool(run);
  const std::string stem = run.prefix() + "_checkchi";
  if (parameters.get(keys::use_precipitation_raster_for_chi))
  {
    tool.print_chi_data_map_to_csv(run.flow(), stem + "Q.csv");
    write_geojson_copy_if_asked(run, stem + "Q");
    QelRaster chi_from_area = run.flow().get_upslope_chi_from_all_baselevel_nodes(
        parameters.get(keys::m_over_n), parameters.get(keys::A_0), 0.0f);
    tool.chi_map_automator_chi_only(run.flow(), run.Channels.Sources, run.Channels.Outlets,
                                    run.Channels.BaseLevels, run.filled(), run.Flow.FlowDistance,
                                    run.Flow.DrainageArea, chi_from_area);
  }
  tool.print_chi_data_map_to_csv(run.flow(), stem + ".csv");
  write_geojson_copy_if_asked(run, stem);
}

void write_chi_data_maps(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "I am going to print some simple chi data maps for visualisation." << std::endl;
  QelChiTools tool = chi_only_tool(run);
  const bool discharge = parameters.get(keys::use_precipitation_raster_for_chi);
  const std::string table = run.prefix() + (discharge ? "_chi_data_mapQ" : "_chi_data_map");
  const std::string burned_base = run.prefix() + (discharge ? "_chiQ_data_map" : "_chi_data_map");
  const std::string burned = burned_base + "_burned";
  if (parameters.get(keys::use_extended_channel_data))
    tool.print_chi_data_map_to_csv_with_junction_information(run.flow(), run.Network, table + ".csv");
  else
    tool.print_chi_data_map_to_csv(run.flow(), table + ".csv");

  if (parameters.get(keys::burn_raster_to_csv))
  {
    std::cout << "You asked me to burn a raster to the csv" << std::endl;
    const std::string column = parameters.get(keys::print_litho_info)
                                   ? parameters.WriteFname + "_geol"
                                   : parameters.get(keys::burn_data_csv_column_header);
    std::cout << "I am burning the raster into the column header " << column << std::endl;
    burn_into_table(run, table + ".csv", run.Burn.Burn, column, burned + ".csv",
                    "I am burning the raster to the csv file.");
    write_geojson_copy_if_asked(run, burned);
  }
  if (parameters.get(keys::secondary_burn_raster_to_csv))
  {
    std::cout << "You asked me to burn a secondary raster to the csv" << std::endl;
    const std::string column = parameters.get(keys::secondary_burn_data_csv_column_header);
    std::cout << "I am burning the secondary raster into the column header " << column << std::endl;
    burn_into_table(run, burned + ".csv", run.Burn.SecondaryBurn, column, burned + ".csv",
                    "I am burning the raster to the csv file.");
    if (run.geojson_copies())
      qel_write_geojson_copy(burned + ".csv", burned_base + "_secondary_burned.geojson");
  }
  write_geojson_copy_if_asked(run, table);
}

// M_chi from a moving regression along each channel, without segmentation.
void write_basic_m_chi(ChiMappingRun& run)
{
  QelChiTools tool(run.flow());
  tool.chi_map_automator_rudimentary(run.flow(), run.Channels.Sources, run.Channels.Outlets, run.Channels.BaseLevels,
                                     run.filled(), run.Flow.FlowDistance, run.Flow.DrainageArea, run.Chi,
                                     run.Parameters.get(keys::basic_Mchi_regression_nodes));
  const std::string stem = run.prefix() + "_MChiBasic";
  tool.print_data_maps_to_file_full(run.flow(), stem + ".csv");
  write_geojson_copy_if_asked(run, stem);
}

void write_key_tables(ChiMappingRun& run)
{
  std::cout << "I am going to print the source and baselevel keys for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run);
  if (run.Parameters.get(keys::print_source_keys))
  {
    tool.print_source_keys(run.flow(), run.prefix() + "_SourceKeys.csv");
    write_geojson_copy_if_asked(run, run.prefix() + "_SourceKeys");
  }
  if (run.Parameters.get(keys::print_baselevel_keys))
  {
    tool.print_baselevel_keys(run.flow(), run.Network, run.prefix() + "_BaselevelKeys.csv");
    write_geojson_copy_if_asked(run, run.prefix() + "_BaselevelKeys");
  }
}

// ===========================================================================
// Concavity analyses
// ===========================================================================

// The m/n sweep of the concavity tests.
struct MovernSweep
{
    float Start;
    float Delta;
    int Count;
};
MovernSweep movern_sweep(const QelRunParameters& parameters)
{
  return {parameters.get(keys::start_movern), parameters.get(keys::delta_movern), parameters.get(keys::n_movern)};
}

bool with_discharge(const ChiMappingRun& run) { return run.Parameters.get(keys::use_precipitation_raster_for_chi); }

void markov_chain_movern(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "I am going to explore m/n using the MCMC method" << std::endl
            << "THIS DOESN'T WORK!!! IT IS FOR TESTING ONLY!!!!" << std::endl
            << "ALSO THIS METHOD THAT DOESN'T WORK WILL TAKE FOREVER!!!" << std::endl;
  qel_require_integer_value(parameters, keys::MCMC_chain_links.name());
  QelChiTools tool = chi_only_tool(run);
  tool.MCMC_driver(run.flow(), parameters.get(keys::threshold_contributing_pixels) - 1,
                   parameters.get(keys::collinearity_MLE_sigma), parameters.get(keys::MCMC_movern_minimum),
                   parameters.get(keys::MCMC_movern_maximum),
                   static_cast<int>(parameters.get(keys::MCMC_chain_links)), parameters.WritePath,
                   parameters.WriteFname, true);
}

void disorder_test(ChiMappingRun& run)
{
  const MovernSweep sweep = movern_sweep(run.Parameters);
  const bool uncertainty = run.Parameters.get(keys::disorder_use_uncert);
  std::cout << "I am going to explore m/n using the disorder method" << std::endl;
  QelChiTools tool = chi_only_tool(run);
  if (with_discharge(run))
  {
    std::cout << "I am calculating the disorder stat using discharge." << std::endl;
    tool.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_disorder(
        run.flow(), run.Network, sweep.Start, sweep.Delta, sweep.Count, run.prefix(), uncertainty, run.Discharge);
    return;
  }
  std::cout << "I am calculating the disorder stat." << std::endl;
  tool.calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder(run.flow(), run.Network, sweep.Start,
                                                                        sweep.Delta, sweep.Count, run.prefix(),
                                                                        uncertainty);
}

void residuals_test(ChiMappingRun& run)
{
  const MovernSweep sweep = movern_sweep(run.Parameters);
  std::cout << "I am going to explore m/n using the residuals method" << std::endl
            << "THIS DOENS'T WORK!!! IT IS HERE FOR TESTING ONLY!!!" << std::endl
            << "The disorder test follows similar rationale but actually works." << std::endl
            << "Turn it on with movern_disorder_test:true" << std::endl;
  QelChiTools tool = chi_only_tool(run);
  tool.calculate_goodness_of_fit_collinearity_fxn_movern_using_median_residuals(
      run.flow(), run.Network, sweep.Start, sweep.Delta, sweep.Count,
      run.Parameters.get(keys::only_use_mainstem_as_reference), run.prefix() + "_residual_movernstats");
}

void collinearity_test(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const MovernSweep sweep = movern_sweep(parameters);
  const bool main_stem = parameters.get(keys::only_use_mainstem_as_reference);
  const float sigma = parameters.get(keys::collinearity_MLE_sigma);
  std::cout << "I am testing the collinearity for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run);
  if (with_discharge(run))
  {
    std::cout << "Using a discharge raster to check collinearity." << std::endl;
    tool.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge(run.flow(), run.Network, sweep.Start,
                                                                          sweep.Delta, sweep.Count, main_stem,
                                                                          run.prefix() + "_movernstatsQ",
                                                                          run.Discharge, sigma);
    return;
  }
  tool.calculate_goodness_of_fit_collinearity_fxn_movern(run.flow(), run.Network, sweep.Start, sweep.Delta,
                                                         sweep.Count, main_stem, run.prefix() + "_movernstats",
                                                         sigma);
}

// Tributaries compared with their reference channel at fixed chi distances
// upstream of their lower ends; the likelihood's sigma is fixed at 10.
void collinearity_test_on_points(ChiMappingRun& run)
{
  const MovernSweep sweep = movern_sweep(run.Parameters);
  const bool main_stem = run.Parameters.get(keys::only_use_mainstem_as_reference);
  const float sigma = 10.0f;
  const std::vector<float> chi_distances = {0.25f, 0.2f, 0.15f, 0.1f, 0.05f};
  std::cout << "I am going to test the experimental MLE collinearity functions" << std::endl
            << "I am testing the collinearity for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run);
  if (with_discharge(run))
  {
    std::cout << "Using a discharge raster to check collinearity." << std::endl;
    tool.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_points(
        run.flow(), run.Network, sweep.Start, sweep.Delta, sweep.Count, main_stem,
        run.prefix() + "_point_movernstatsQ", run.Discharge, sigma, chi_distances);
    return;
  }
  tool.calculate_goodness_of_fit_collinearity_fxn_movern_using_points(run.flow(), run.Network, sweep.Start,
                                                                      sweep.Delta, sweep.Count, main_stem,
                                                                      run.prefix() + "_point_movernstats", sigma,
                                                                      chi_distances);
}

void collinearity_test_on_resampled_points(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const MovernSweep sweep = movern_sweep(parameters);
  const bool main_stem = parameters.get(keys::only_use_mainstem_as_reference);
  const float sigma = parameters.get(keys::collinearity_MLE_sigma);
  const int fractions = parameters.get(keys::MC_point_fractions);
  const int iterations = parameters.get(keys::MC_point_iterations);
  const float largest_fraction = parameters.get(keys::max_MC_point_fraction);
  std::cout << "I am going to test the MLE collinearity functions using points with Monte Carlo sampling."
            << std::endl
            << "I am testing the collinearity for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run);
  if (with_discharge(run))
  {
    std::cout << "Using the bootstrap point method with discharge" << std::endl;
    tool.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_points_MC(
        run.flow(), run.Network, sweep.Start, sweep.Delta, sweep.Count, main_stem, run.prefix() + "_MCpointQ", sigma,
        fractions, iterations, largest_fraction, run.Discharge);
    return;
  }
  std::cout << "Using the bootstrap point method" << std::endl;
  tool.calculate_goodness_of_fit_collinearity_fxn_movern_using_points_MC(
      run.flow(), run.Network, sweep.Start, sweep.Delta, sweep.Count, main_stem, run.prefix() + "_MCpoint", sigma,
      fractions, iterations, largest_fraction);
}

// Every channel node's elevation with its chi at each m/n of the sweep (and
// the burned rasters' values when they are burned).
void profiles_for_the_sweep(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const MovernSweep sweep = movern_sweep(parameters);
  std::cout << std::endl << "Let me loop through m/n values and print the profiles to a single csv." << std::endl;
  QelChiTools tool(run.flow());
  std::cout << "Running automator" << std::endl;
  tool.chi_map_automator_chi_only(run.flow(), run.Channels.Sources, run.Channels.Outlets, run.Channels.BaseLevels,
                                  run.filled(), run.Flow.FlowDistance, run.Flow.DrainageArea, run.Chi);
  std::cout << "Looping m over n" << std::endl;
  const bool discharge = with_discharge(run);
  if (discharge)
    std::cout << "Using a discharge raster to calculate m over n." << std::endl;
  const bool burn = parameters.get(keys::burn_raster_to_csv);
  const bool secondary = burn && parameters.get(keys::secondary_burn_raster_to_csv);
  const std::string header = parameters.get(keys::burn_data_csv_column_header);
  const std::string secondary_header = parameters.get(keys::secondary_burn_data_csv_column_header);
  const std::string file =
      run.prefix() + (burn ? "_burned_movern" : "_movern") + (discharge ? "Q" : "") + ".csv";
  if (!burn)
    std::cout << "I am plotting the profiles. " << std::endl;
  else if (!secondary)
    std::cout << "I am using a burned raster for plotting the profiles. " << std::endl;
  else
    std::cout << "I am using a both primary and seconary burn rasters for plotting the profiles. " << std::endl;

  QelFlowInfo& flow = run.flow();
  QelRaster& burned = run.Burn.Burn;
  QelRaster& second = run.Burn.SecondaryBurn;
  if (!discharge && !burn)
    tool.print_profiles_as_fxn_movern(flow, file, sweep.Start, sweep.Delta, sweep.Count);
  else if (!discharge && !secondary)
    tool.print_profiles_as_fxn_movern_with_burned_raster(flow, file, sweep.Start, sweep.Delta, sweep.Count, burned,
                                                         header);
  else if (!discharge)
    tool.print_profiles_as_fxn_movern_with_secondary_raster(flow, file, sweep.Start, sweep.Delta, sweep.Count, burned,
                                                            second, header, secondary_header);
  else if (!burn)
    tool.print_profiles_as_fxn_movern_with_discharge(flow, file, sweep.Start, sweep.Delta, sweep.Count, run.Discharge);
  else if (!secondary)
    tool.print_profiles_as_fxn_movern_with_discharge_and_burned_raster(flow, file, sweep.Start, sweep.Delta,
                                                                       sweep.Count, run.Discharge, burned, header);
  else
    tool.print_profiles_as_fxn_movern_with_discharge_and_secondary_raster(
        flow, file, sweep.Start, sweep.Delta, sweep.Count, run.Discharge, burned, second, header, secondary_header);
}

// ===========================================================================
// Slope-area analysis
// ===========================================================================

// Slopes over a fixed vertical drop along the channels of `tool`, raw and
// binned by log drainage area, then bootstrapped and segmented on request.
void slope_area_sequence(ChiMappingRun& run, QelChiTools& tool)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  std::vector<int> midpoint_nodes;
  std::vector<float> slopes;
  tool.get_slope_area_data(run.flow(), parameters.get(keys::SA_vertical_interval), midpoint_nodes, slopes);
  std::cout << "Printing raw S-A data." << std::endl;
  tool.print_slope_area_data_to_csv(run.flow(), midpoint_nodes, slopes, prefix + "_SAvertical.csv");
  std::cout << "Printing binned S-A data." << std::endl;
  // The areas span one cell to every cell of the grid.
  const double cell_size = run.flow().get_DataResolution();
  const long long cells = static_cast<long long>(run.flow().get_NRows()) * run.flow().get_NCols();
  qel_require_steps_within_grid(parameters, keys::log_A_bin_width.name(), std::log10(cell_size * cell_size),
                                std::log10(static_cast<double>(cells)), cells);
  const float bin_width = parameters.get(keys::log_A_bin_width);
  tool.bin_slope_area_data(run.flow(), midpoint_nodes, slopes, bin_width, prefix + "_SAbinned.csv");
  if (parameters.get(keys::bootstrap_SA_data))
  {
    std::cout << "I am going to bootstrap the S-A data for you." << std::endl;
    tool.bootstrap_slope_area_data(run.flow(), midpoint_nodes, slopes, parameters.get(keys::N_SA_bootstrap_iterations),
                                   parameters.get(keys::SA_bootstrap_retain_node_prbability),
                                   prefix + "_SABootstrap.csv");
  }
  if (parameters.get(keys::segment_slope_area_data))
  {
    std::cout << "I am going to segment the S-A data from the main stem channel for you." << std::endl;
    tool.segment_binned_slope_area_data(run.flow(), midpoint_nodes, slopes, bin_width,
                                        parameters.get(keys::slope_area_minimum_segment_length),
                                        prefix + "_SAsegmented.csv");
  }
}

void slope_area_analysis(ChiMappingRun& run)
{
  std::cout << "I am going to calculate slope-area data for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run);
  std::cout << "Got the data into the data maps." << std::endl;
  slope_area_sequence(run, tool);
}

// ===========================================================================
// Channel concavity index
// ===========================================================================

// Chi of the knickpoint and concavity-index analyses: A_0 of their own.
void recompute_chi_with_knickpoint_A0(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  // The chi it replaces is freed first.
  run.Chi = QelRaster();
  take_raster(run.Chi, run.flow().get_upslope_chi_from_all_baselevel_nodes(parameters.get(keys::m_over_n),
                                                                          parameters.get(keys::force_A0_knickpoint_analysis),
                                                                          chi_area_threshold(run)));
}

// The concavity index of the longest channel of each basin: the median
// deviation of its profile from the straight line between its ends, over
// its relief (nodata for a channel without relief).
void channel_concavity_index(ChiMappingRun& run)
{
  recompute_chi_with_knickpoint_A0(run);
  ChannelLists& channels = run.Channels;
  run.Network.get_longest_channels(run.flow(), run.Basins, run.Flow.FlowDistance, channels.Sources,
                                   channels.Outlets, channels.BaseLevels,
                                   run.Parameters.get(keys::n_nodes_to_visit));
  QelChiTools tool = chi_only_tool(run);
  std::cout << "Got the data into the data maps." << std::endl;

  struct Row
  {
      int outlet;
      float index;
      double latitude, longitude;
  };
  typedef const Row& R;
  const QelTableSchema<Row> schema{
      {"latitude", [](std::ostream& out, R r) { out << qel_format_general(r.latitude, 9); }},
      {"longitude", [](std::ostream& out, R r) { out << qel_format_general(r.longitude, 9); }},
      {"basin_key", [&tool](std::ostream& out, R r) { out << tool.get_basin_key_from_outlet_node(r.outlet); }},
      {"nci", [](std::ostream& out, R r) { out << qel_format_general(r.index, 9); }}};
  QelOutputFile nci(run.prefix() + "_nci.csv");
  schema.write_header(nci.stream());
  const QelCoordinateConverterLLandUTM converter;
  for (std::size_t i = 0; i < channels.Sources.size(); ++i)
  {
    Row r{channels.Outlets[i], 0, 0, 0};
    r.index = run.flow().calculate_nci(channels.Sources[i], r.outlet, run.filled(), run.Flow.FlowDistance);
    run.flow().get_lat_and_long_from_current_node(r.outlet, r.latitude, r.longitude, converter);
    schema.write_row(nci.stream(), r);
  }
  nci.commit();

  tool.print_chi_data_map_to_csv(run.flow(), run.prefix() + "_ChiMap.csv");
  slope_area_sequence(run, tool);
}

// ===========================================================================
// Knickpoints
// ===========================================================================

// The total-variation denoising weight for an m/n: the first threshold at
// least m/n (compared in double precision) gives it.
float denoising_weight_for(float m_over_n)
{
  const struct
  {
      double most_movern;
      float weight;
  } table[] = {{0.1, 0.1f},   {0.15, 0.3f},  {0.2, 0.5f},   {0.3, 2},      {0.35, 3},     {0.4, 5},
               {0.45, 10},    {0.5, 20},     {0.55, 40},    {0.6, 100},    {0.65, 200},   {0.7, 300},
               {0.75, 500},   {0.8, 1000},   {0.85, 2000},  {0.9, 5000},   {0.95, 10000}};
  const double movern = static_cast<double>(m_over_n);
  for (const auto& row : table)
    if (row.most_movern >= movern)
      return row.weight;
  return 2000;
}

void knickpoint_analysis(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "I am beginning the knickpoint detection and quantification: my first step is too use Kestrin et "
               "al., 2014 segmentation algorithm"
            << std::endl;
  recompute_chi_with_knickpoint_A0(run);
  QelChiTools tool(run.flow());
  fit_segments(run, tool, parameters.get(keys::force_n_iteration_knickpoint_analysis),
               parameters.get(keys::force_skip_knickpoint_analysis));
  tool.segment_counter(run.flow(), longest_segment(run), QelChiTools::SegmentLengthMeasure::Nodes);

  float lambda = parameters.get(keys::TVD_lambda);
  if (lambda < 0)
  {
    std::cout << "You choose a negative lambda for the total variations denoising. I am going to determine it "
                 "automatically based of your m/n value. Why? read the paper and its supplementary material for "
                 "explanations"
              << std::endl;
    lambda = denoising_weight_for(parameters.get(keys::m_over_n));
  }
  tool.ksn_knickpoint_automator(run.flow(), parameters.WritePath, parameters.WriteFname,
                                parameters.get(keys::MZS_threshold), lambda,
                                parameters.get(keys::stepped_combining_window),
                                parameters.get(keys::window_stepped_kp_detection),
                                parameters.get(keys::std_dev_coeff_stepped_kp),
                                parameters.get(keys::kp_node_combining));

  const std::string stem = run.prefix() + "_KP_MChiSegmented";
  std::cout << "Let me print all the data for you into a csv file called " << stem << ".csv" << std::endl;
  tool.print_data_maps_to_file_full(run.flow(), stem + ".csv");
  std::cout << "That is your file printed!" << std::endl;
  if (run.geojson_copies())
  {
    std::cout << "Now let me print your chi network to a geojson" << std::endl;
    qel_write_geojson_copy(stem + ".csv", stem + ".geojson");
  }
}

// ===========================================================================
// The run
// ===========================================================================

void write_d8_drainage_area(ChiMappingRun& run)
{
  run.Flow.DrainageArea.write_raster(run.prefix() + "_d8_area", run.raster_extension());
}

// The chi analyses, each under its switch, in their fixed order.
void run_chi_analyses(ChiMappingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  auto on = [&parameters](const QelBoolKey& key) { return parameters.get(key); };
  qel_run_step(on(keys::print_simple_chi_map_to_csv), "writing the chi map", write_simple_chi_map, run);
  qel_run_step(on(keys::print_simple_chi_map_with_basins_to_csv), "writing the chi map with basins",
               write_simple_chi_map_with_basins, run);
  qel_run_step(channel_analyses_requested(parameters), "extracting the channels of the basins", extract_channels, run);
  qel_run_step(on(keys::print_basin_raster) || on(keys::print_litho_info) || on(keys::ksn_knickpoint_analysis),
               "writing the basin raster", write_basins_and_lithology, run);
  qel_run_step(on(keys::print_segmented_M_chi_map_to_csv), "segmenting the chi profiles", segment_channels, run);
  qel_run_step(on(keys::check_chi_maps), "writing the check maps", write_check_maps, run);
  qel_run_step(on(keys::print_chi_data_maps), "writing the chi data maps", write_chi_data_maps, run);
  qel_run_step(on(keys::MCMC_movern_analysis), "searching m/n by a Markov chain", markov_chain_movern, run);
  qel_run_step(on(keys::movern_disorder_test), "testing m/n by disorder", disorder_test, run);
  qel_run_step(on(keys::movern_residuals_test), "testing m/n by residuals", residuals_test, run);
  qel_run_step(on(keys::calculate_MLE_collinearity), "testing m/n by collinearity", collinearity_test, run);
  qel_run_step(on(keys::calculate_MLE_collinearity_with_points), "testing m/n by collinearity on points",
               collinearity_test_on_points, run);
  qel_run_step(on(keys::calculate_MLE_collinearity_with_points_MC), "testing m/n by collinearity on resampled points",
               collinearity_test_on_resampled_points, run);
  qel_run_step(on(keys::print_profiles_fxn_movern_csv), "writing the profiles for the m/n sweep", profiles_for_the_sweep,
               run);
  qel_run_step(on(keys::print_slope_area_data), "analysing slope and area", slope_area_analysis, run);
  qel_run_step(on(keys::print_basic_M_chi_map_to_csv), "writing the basic M_chi table", write_basic_m_chi, run);
  qel_run_step(on(keys::print_source_keys) || on(keys::print_baselevel_keys), "writing the key tables", write_key_tables, run);
  qel_run_step(on(keys::calculate_NCI), "computing the channel concavity index", channel_concavity_index, run);
  qel_run_step(on(keys::ksn_knickpoint_analysis), "detecting knickpoints", knickpoint_analysis, run);
}

// The m/n sweep start_movern + i x delta_movern, i from 0 to n_movern - 1:
// its last value must keep chi meaningful on the DEM, and every value must
// differ from the one before (a step too small for a float repeats values).
void check_movern_sweep(const QelProgramStartup& startup, const QelRasterInfo& header)
{
  const QelRunParameters& p = startup.parameters();
  const float start = p.get(keys::start_movern), delta = p.get(keys::delta_movern);
  const int count = p.get(keys::n_movern);
  const double largest = qel_largest_meaningful_concavity(header.get_NRows(), header.get_NCols(),
                                                          header.get_DataResolution(), p.get(keys::A_0));
  const double last = static_cast<double>(start) + (static_cast<double>(count) - 1) * delta;
  if (last > largest)
  {
    const double most = std::max(1.0, std::floor((largest - start) / delta) + 1);
    startup.stop_on_parameter(keys::n_movern.name(), std::to_string(count),
                              "at most " + qel_format_general(most, 10) + " with start_movern " +
                                  qel_format_general(start, 9) + " and delta_movern " + qel_format_general(delta, 9) +
                                  ": the last m/n must be " + qel_concavity_requirement(largest));
  }
  float previous = start;
  for (int i = 1; i < count; ++i)
  {
    const float value = static_cast<float>(i) * delta + start;
    if (!(value > previous))
      startup.stop_on_parameter(keys::delta_movern.name(), qel_format_general(delta, 9),
                                "large enough that every m/n of the sweep differs from the one before (m/n " +
                                    std::to_string(i) + " repeats " + qel_format_general(previous, 9) + ")");
    previous = value;
  }
}

int chi_mapping_main(int argc, char* argv[])
{
  QelProgramStartup startup(chi_mapping_identity(), chi_mapping_parameters(), chi_mapping_variations());
  QelRunParameters& parameters = startup.parameters();
  std::string baselevel_junctions_file;
  QelStartupHooks hooks;
  hooks.BeforeHelp = fix_threshold_against_basin_size;
  hooks.AfterSettings = [&] { baselevel_junctions_file = settle_switches_and_files(startup); };
  hooks.WithHeader = [&](const QelRasterInfo& dem_header) {
    check_movern_sweep(startup, dem_header);
    fix_chi_threshold(parameters);
  };
  QelLoadedDem loaded = startup.start(argc, argv, hooks);
  const QelRasterInfo& dem_header = loaded.Header;
  // Held by value: the DEM is released once its last reader is done. The
  // loaded copy would share its grid, so it lets go of it here.
  QelRaster dem = loaded.DEM;
  loaded.DEM = QelRaster();
  QelIndexRaster lithology =
      parameters.get(keys::print_litho_info) ? load_lithology(parameters, dem) : QelIndexRaster();
  QelBurnRasters burn = load_burn_rasters(parameters);
  qel_set_run_step("filling the DEM");
  const QelRaster filled = startup.condition_surface(dem);
  qel_set_run_step("writing the filled DEM and the hillshade");
  startup.write_fill_and_hillshade(dem, filled);

  qel_set_run_step("routing flow over the filled DEM");
  std::cout << "\t Flow routing..." << std::endl;
  // No later step reads the unfilled DEM: it is released before the flow is
  // routed.
  dem = QelRaster();
  QelConditionedTerrain terrain(dem_header, dem, filled, parameters.BoundaryConditions);
  ChiMappingRun run(terrain, parameters, lithology, burn, baselevel_junctions_file);
  qel_run_step(parameters.get(keys::print_d8_drainage_area_raster), "writing the drainage-area raster",
               write_d8_drainage_area, run);

  qel_run_step(true, "building the channel network", find_sources_and_network, run);
  qel_run_step(true, "writing the channel network", write_network_outputs, run);
  qel_run_step(true, "selecting the basins", select_basins, run);
  run.Flow.ContributingPixels = QelIndexRaster();
  qel_run_step(true, "computing the chi coordinate", compute_chi_rasters, run);
  run_chi_analyses(run);
  return 0;
}
}  // namespace

int main(int argc, char* argv[]) { return QelProgramStartup::run_guarded(chi_mapping_main, argc, argv); }
