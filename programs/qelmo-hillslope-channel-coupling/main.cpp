// qelmo-hillslope-channel-coupling: channel networks, basins and chi maps of
// a DEM, then ridges and hilltops with their curvature, flow routed from every
// hilltop down to the channel network, and the join of the hillslope
// measurements (length, relief, gradient, hilltop curvature) to the
// channel-steepness segments of the channels the paths reach.
//
// Every output is named output prefix (write path + write fname) + a suffix.
// The analyses run in one fixed order, each under its switch; they share the
// run objects of CouplingRun, built once by the conditioning and network steps.
#include "parameters.hpp"

#include "keys.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/QelProgramStartup.hpp"
#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "hillslopes/QelHilltopRouting.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "network/QelSkeletonChannelHeads.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableWriter.hpp"

namespace
{
namespace keys = coupling_keys;

// ===========================================================================
// The run objects
// ===========================================================================

// Slots of the surface-fitting rasters; only slope, aspect, curvature and
// planform curvature are computed, the other slots hold placeholders.
const int kSlopeSlot = 1;
const int kAspectSlot = 2;
const int kCurvatureSlot = 3;
const int kPlanformCurvatureSlot = 4;

// One row of the segmented channel-steepness table with the columns the join
// of hilltops to channels writes, as the table's text gives them.
struct ChannelJoinRow
{
    int Node, BasinKey, SourceKey;
    float Chi, Elevation, FlowDistance, DrainageArea, MChi, BChi;
};

// What every analysis of the run reads: the conditioned terrain with its flow
// routing, the surface metrics, the channel network and the selected basins.
struct CouplingRun
{
    // `surface_metrics` may be empty: they are then fitted when first read.
    CouplingRun(QelProgramStartup& startup, const QelRasterInfo& dem_header, const QelRaster& dem,
                const QelRaster& filled_surface, std::vector<QelRaster> surface_metrics)
        : Startup(startup), Parameters(startup.parameters()),
          Terrain(dem_header, dem, filled_surface, startup.parameters().BoundaryConditions),
          SurfaceMetrics(std::move(surface_metrics)), MetricsFittedOnRequest(SurfaceMetrics.empty())
    {
    }

    QelRaster& slope() { return metric(kSlopeSlot); }
    QelRaster& aspect() { return metric(kAspectSlot); }
    QelRaster& curvature() { return metric(kCurvatureSlot); }
    QelRaster& planform_curvature() { return metric(kPlanformCurvatureSlot); }
    QelRaster& metric(int slot);
    // Frees the metrics of the slots once no later step reads them.
    void release_metrics(std::initializer_list<int> slots);
    QelFlowInfo& flow() { return Terrain.FlowInfo; }
    const std::string& extension() const { return Parameters.DEMReadExtension; }
    std::string prefix() const { return Parameters.output_prefix(); }

    QelProgramStartup& Startup;
    QelRunParameters& Parameters;
    QelConditionedTerrain Terrain;
    // Fitted on the filled surface when first read, after the grids of the
    // network and chi steps are freed where possible.
    std::vector<QelRaster> SurfaceMetrics;
    // False when the metrics came in with the run (a curvature raster read
    // in): those are held to the end instead of being fitted again.
    bool MetricsFittedOnRequest;
    // Read at start-up when their header files exist.
    QelRaster BurnRaster;
    QelRaster SecondaryBurnRaster;

    // The flow rasters on the grid of the flow routing.
    QelIndexRaster ContributingPixels;
    QelRaster DrainageArea;
    QelRaster FlowDistance;

    std::vector<int> Sources;
    QelJunctionNetwork Network;
    // Channel cells hold data; every hillslope trace stops on them.
    QelIndexRaster StreamNetwork;
    std::vector<int> BaselevelJunctions;
    // Per channel of the selected basins: its source, its outlet and the
    // base-level node of its basin.
    std::vector<int> SourceNodes;
    std::vector<int> OutletNodes;
    std::vector<int> BaselevelNodes;
    // Each selected basin's cells hold its outlet junction.
    QelIndexRaster Basins;
    // The hilltops of "_RidgeData.csv" as its text gives them, kept for the
    // current hilltop routing.
    QelHilltopStarts Hilltops;
    // The rows of the segmented table and of "_HilltopData_TN.csv" that a
    // reader of those tables would get, kept for the join.
    std::vector<ChannelJoinRow> SegmentedChannels;
    std::vector<QelHilltopTextRow> HilltopResults;
    // Set when this run's hilltop routing wrote "_HilltopData_TN.csv".
    bool WroteHilltopResults = false;
};

std::vector<QelRaster> surface_metrics(const QelRaster& filled_surface, const QelRunParameters& parameters,
                                       std::vector<int> selection = {0, 1, 1, 1, 1, 0, 0, 0});

QelRaster& CouplingRun::metric(int slot)
{
  if (SurfaceMetrics.empty())
    SurfaceMetrics = surface_metrics(Terrain.FilledSurface, Parameters);
  return SurfaceMetrics[static_cast<std::size_t>(slot)];
}

void CouplingRun::release_metrics(std::initializer_list<int> slots)
{
  if (SurfaceMetrics.empty())
    return;
  for (int slot : slots)
    SurfaceMetrics[static_cast<std::size_t>(slot)] = QelRaster();
}

// "\tWriting <what> to <base name><extension>...", the raster, then "done."
// without a line end.
template <typename Raster>
void write_reported_raster(const Raster& raster, const std::string& what, const std::string& base_name,
                           const std::string& extension)
{
  std::cout << "\tWriting " << what << " to " << base_name << extension << "..." << std::endl;
  raster.write_raster(base_name, extension);
  std::cout << "done.";
}

// A raster read from a file, brought to the grid of the flow routing: as it
// is when it has that grid; cut to the trimmed extent when it has the grid of
// the DEM and the spiral trimmer cut the flow grid smaller. Any other size is
// refused, so that no cell is read by another grid's row and column.
template <typename Raster>
Raster on_flow_grid(const Raster& raster, const std::string& name, const QelRaster& flow_grid,
                    const QelRasterInfo& dem_header)
{
  if (raster.does_raster_have_same_dimensions(flow_grid))
    return raster;
  const bool dem_grid = raster.get_NRows() == dem_header.get_NRows() && raster.get_NCols() == dem_header.get_NCols();
  if (dem_grid)
  {
    Raster clipped = raster.clip_to_smaller_raster(flow_grid);
    if (clipped.does_raster_have_same_dimensions(flow_grid))
      return clipped;
  }
  if (raster.get_NRows() == flow_grid.get_NRows() && raster.get_NCols() == flow_grid.get_NCols())
    qel_fatal("\nFATAL ERROR: the raster " + name + " has the " + std::to_string(raster.get_NRows()) + " rows and " +
              std::to_string(raster.get_NCols()) + " columns of the flow routing but lies on another grid: " +
              qel_grid_numbers(raster).grid_differences(qel_grid_numbers(flow_grid), "the flow routing") +
              "; give a raster of the DEM's grid.");
  qel_fatal("\nFATAL ERROR: the raster " + name + " has " + std::to_string(raster.get_NRows()) + " rows and " +
            std::to_string(raster.get_NCols()) + " columns, but the flow routing has " +
            std::to_string(flow_grid.get_NRows()) + " rows and " + std::to_string(flow_grid.get_NCols()) +
            " columns (the DEM " + std::to_string(dem_header.get_NRows()) + " and " +
            std::to_string(dem_header.get_NCols()) + "); give a raster of the DEM's grid.");
}

// An index raster named by the run, on the flow grid.
QelIndexRaster index_raster_on_flow_grid(const CouplingRun& run, const std::string& name)
{
  return on_flow_grid(QelIndexRaster(name, run.extension()), name + "." + run.extension(), run.Terrain.FilledSurface,
                      run.Terrain.DEMHeader);
}

// ===========================================================================
// Start-up fix-ups and burn rasters, before the DEM is read
// ===========================================================================

// Switches that other switches imply. A fix-up only switches keys on.
void fix_up_switches(QelRunParameters& parameters)
{
  const int channel_threshold = parameters.get(keys::threshold_contributing_pixels);
  if (parameters.get(keys::threshold_pixels_for_chi) > channel_threshold)
  {
    std::cout << "WARNING: you have chosen a threshold pixels for chi which is greater" << std::endl
              << "   the threshold contributing pixels. Defaulting so these are equal." << std::endl;
    parameters.set(keys::threshold_pixels_for_chi, channel_threshold);
  }
  if (parameters.get(keys::map_hilltops_to_channels))
  {
    std::cout << "I will map hilltops to channels, so I am setting up the HFR and segmentation." << std::endl;
    parameters.set(keys::run_HFR_analysis, true);
    parameters.set(keys::print_segmented_M_chi_map_to_csv, true);
  }
  if (parameters.get(keys::run_HFR_analysis))
  {
    std::cout << "I am running HFR analysis so I am setting this up with ridge extraction." << std::endl;
    const std::initializer_list<std::reference_wrapper<const QelBoolKey>> implied = {
        keys::write_hilltops,           keys::write_hilltop_curvature, keys::write_hillslope_length,
        keys::write_hillslope_gradient, keys::write_hillslope_relief,  keys::extract_ridges};
    for (const QelBoolKey& key : implied)
      parameters.set(key, true);
  }
  // The join reads the hilltop table of the current routing, which the legacy
  // routing does not write: it would join whatever an earlier run left.
  if (parameters.get(keys::map_hilltops_to_channels) && parameters.get(keys::use_legacy_HFR))
    qel_fatal("\nFATAL ERROR: map_hilltops_to_channels joins the hilltop table \"" + parameters.output_prefix() +
              "_HilltopData_TN.csv\" of the current hilltop flow routing, which use_legacy_HFR does not write. "
              "Set use_legacy_HFR to false, or map_hilltops_to_channels to false.");
}

// The burn raster and the secondary burn raster, each read when its header
// exists; the switches are turned off for rasters that do not.
void load_burn_rasters(QelRunParameters& parameters, QelRaster& burn, QelRaster& secondary_burn)
{
  const QelBurnRasters rasters = qel_load_burn_rasters_from_read_path(parameters);
  burn = rasters.Burn;
  secondary_burn = rasters.SecondaryBurn;
}

// ===========================================================================
// Conditioning: filled surface, surface metrics
// ===========================================================================

void print_analysis_start()
{
  std::cout << "\n\n" << qel_rule(41) << std::endl
            << "I am starting the analysis. This is very memory intensive!! " << std::endl
            << "If you get a segmentation fault the most likeley problem is that your DEM is too large." << std::endl
            << "To fix you can either clip the DEM, reduce the resolution, or buy a more expensive computer."
            << std::endl
            << "Note that if you are using docker you can change the settings to give your container more memory."
            << std::endl
            << "\tCalculating surface metrics..." << std::endl;
}

// Slope, aspect, curvature and planform curvature of the filled surface (or
// those of `selection`); the curvature is replaced by the raster read from
// file with read_curvature_raster.
std::vector<QelRaster> surface_metrics(const QelRaster& filled_surface, const QelRunParameters& parameters,
                                       std::vector<int> selection)
{
  return filled_surface.calculate_polyfit_surface_metrics(parameters.get(keys::surface_fitting_radius), selection);
}

// The curvature raster from file in place of the fitted curvature, on the
// grid of the filled surface (the flow routing's grid).
void read_curvature_raster(std::vector<QelRaster>& metrics, const QelRaster& filled_surface,
                           const QelRasterInfo& dem_header, const QelRunParameters& parameters)
{
  std::cout << "I'm reading in a pre-calculated curvature raster." << std::endl
            << "NOTE: This will overwrite the curvature calculated through polynomial surface fitting" << std::endl;
  const std::string name = parameters.raster_path_of(keys::curvature_fname);
  const std::string& extension = parameters.DEMReadExtension;
  QelRaster& curvature = metrics[kCurvatureSlot];
  curvature = on_flow_grid(QelRaster(name, extension), name + "." + extension, filled_surface, dem_header);
  // Trimmed alike with the filled surface: cut to its extent (above), its
  // outermost cells nodata.
  if (parameters.get(keys::use_spiral_trimmer_for_edge_influence))
  {
    std::cout << "Warning, I have replaced the edges of your DEM with nodata" << std::endl
              << "This usually means I am trying to remove nodes influence by the edge" << std::endl;
    curvature.replace_edges_with_nodata();
  }
}

// ===========================================================================
// Channel sources
// ===========================================================================

void compute_flow_rasters(CouplingRun& run)
{
  std::cout << "\t Calculating flow accumulation (in pixels)..." << std::endl;
  run.ContributingPixels = run.flow().write_NContributingNodes_to_QelIndexRaster();
  std::cout << "\t Converting to flow area..." << std::endl;
  run.DrainageArea = run.flow().write_DrainageArea_to_QelRaster();
  std::cout << "\t Calculating flow distance..." << std::endl;
  run.FlowDistance = run.flow().distance_from_outlet();
}

std::vector<int> sources_from_channel_heads_file(CouplingRun& run)
{
  const std::string heads_file = run.Parameters.ReadPath + qel_with_csv_extension(run.Parameters.CHeadsFile);
  std::cout << "\n\n\n\n\t\t==================================" << std::endl
            << "\t\tI found a channel head filename. " << std::endl
            << "\t\tLoading channel heads from the file: " << heads_file << std::endl
            << "\t\tWarning: if you got the filename wrong this won't work." << std::endl
            << "\t\tThe filename MUST INCLUDE THE csv extension." << std::endl;
  QelRasterInfo filled_header(run.Terrain.FilledSurface);
  std::vector<int> sources = qel_read_channel_heads(filled_header, heads_file, run.flow());
  std::cout << "\t\tGot sources!" << std::endl;
  return sources;
}

const QelSkeletonMessages kSkeletonMessages = {true, "I am filtering by connected components",
                                                "I am thinning the network to a skeleton.",
                                                "I am finding the finding end points", {"getting channel heads"}};

// The skeleton heads of the loaded DEM (on the flow routing's grid).
std::vector<int> filtered_channel_heads(CouplingRun& run, QelCurvatureFilter filter)
{
  const QelRunParameters& parameters = run.Parameters;
  const QelSkeletonSettings settings{filter, parameters.get(keys::pruning_drainage_area),
                                     parameters.get(keys::surface_fitting_radius),
                                     parameters.get(keys::connected_components_threshold), run.prefix() + "__qq.txt"};
  return qel_skeleton_channel_heads(qel_on_flow_grid(run.Terrain.DEM, run.Terrain.FilledSurface), run.flow(), settings,
                                    kSkeletonMessages);
}

std::vector<int> wiener_sources(CouplingRun& run)
{
  std::cout << "I am going to extract the channel network with the Wiener method." << std::endl
            << "This method combines a Wiener filter of the DEM" << std::endl
            << "with a quantile-quantile threshold of its curvature" << std::endl
            << "and a skeleton of the channel pixels," << std::endl
            << "as described in the documentation." << std::endl;
  return filtered_channel_heads(run, QelCurvatureFilter::Wiener);
}

std::vector<int> perona_malik_sources(CouplingRun& run)
{
  std::cout << "I am calculating channels using a QQ threshold algorithm (see the documentation)." << std::endl
            << "and a Perona-Malik filter of the DEM: " << std::endl
            << "(the Perona-Malik channel method listed in the documentation)" << std::endl;
  const std::vector<int> heads = filtered_channel_heads(run, QelCurvatureFilter::PeronaMalik);
  std::cout << "got all the end points" << std::endl;
  return qel_without_single_pixel_channels(run.flow(), heads);
}

std::vector<int> threshold_sources(CouplingRun& run)
{
  const int threshold = run.Parameters.get(keys::threshold_contributing_pixels);
  std::cout << "\t\tI'm calculating sources using a threshold area routine." << std::endl
            << "\t\tGetting sources from a threshold of " << threshold << " pixels." << std::endl;
  return run.flow().get_sources_index_threshold(run.ContributingPixels, threshold);
}

void find_sources(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "\t Loading Sources..." << std::endl
            << "\t Source file is... " << parameters.CHeadsFile << std::endl;
  if (!qel_names_no_file(parameters.CHeadsFile))
    run.Sources = sources_from_channel_heads_file(run);
  else
  {
    std::cout << "\n\n\n\n\t\t==================================" << std::endl
              << "\t\tThe channel head file is NULL. " << std::endl
              << "\t\tThis means I will calculate the sources." << std::endl;
    const bool wiener = parameters.get(keys::print_wiener_channels);
    const bool perona_malik = parameters.get(keys::print_perona_malik_channels);
    if (wiener)
      run.Sources = wiener_sources(run);
    if (perona_malik)
      run.Sources = perona_malik_sources(run);
    if (!wiener && !perona_malik)
      run.Sources = threshold_sources(run);
  }

  std::cout << "\n\n================================" << std::endl
            << "I've now ingested the channel source nodes. Yum yum. Sources are tasty." << std::endl
            << "\t\tThe number of sources is: " << run.Sources.size() << std::endl;
  if (run.Sources.empty())
    qel_fatal("\n\n\n====================\nFATAL ERROR: there are no sources. \n"
              "The most likeley cause of this is that you tried to load a sources filename \n"
              "That was incorrect. Please check the filename and try again.\n"
              "=================================\n" +
              qel_deciding_keys_line(run.Parameters, {QelKeyName::file_key("channel heads fname"), keys::threshold_contributing_pixels,
                                                      keys::print_wiener_channels, keys::print_perona_malik_channels}));
}

// ===========================================================================
// Channel network and its outputs
// ===========================================================================

void build_network(CouplingRun& run)
{
  std::cout << "\t I am now getting the junction network..." << std::endl;
  run.Network.create(run.Sources, run.flow());
  std::cout << "\t Got the junction network" << std::endl;
}

void write_network_outputs(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  const bool geojson_copies = parameters.get(keys::convert_csv_to_geojson);
  if (parameters.get(keys::print_channels_to_csv))
  {
    std::cout << "\t\tprinting channels to csv..." << std::endl;
    // Only the extended table reads the elevations.
    const QelRaster elevation = parameters.get(keys::use_extended_channel_data)
                                    ? qel_on_flow_grid(run.Terrain.DEM, run.Terrain.FilledSurface)
                                    : QelRaster();
    qel_write_channel_network_table(run.Network, run.flow(), prefix + "_CN", elevation, parameters);
  }
  if (parameters.get(keys::print_junctions_to_csv))
  {
    std::cout << "\t\tprinting junctions to csv..." << std::endl;
    qel_write_junction_table(run.Network, run.flow(), prefix + "_JN", parameters);
  }
  if (parameters.get(keys::print_sources_to_csv))
  {
    std::cout << "\t\tprinting sources to csv..." << std::endl
              << "===================" << std::endl
              << "SOURCES!!" << std::endl
              << "Sources" << std::endl
              << "===================" << std::endl;
    run.flow().print_vector_of_nodeindices_to_csv_file_with_latlong(run.Sources, prefix + "_sources.csv");
    if (geojson_copies)
      qel_write_geojson_copy(prefix + "_sources.csv", prefix + "_sources.geojson");
  }
  if (parameters.get(keys::print_channels_to_line_vector))
  {
    std::cout << "I am going to print your channel network to a line geojson" << std::endl;
    run.Network.PrintChannelNetworkToLineVector(run.flow(), prefix + "_PM_CN_line", run.Terrain.FilledSurface,
                                                run.DrainageArea, run.FlowDistance);
  }
  if (parameters.get(keys::print_stream_order_raster))
  {
    std::cout << "\t\tprinting stream order raster but this is really wasteful. Why don't you print to csv "
                 "instead?"
              << std::endl;
    run.Network.StreamOrderArray_to_QelIndexRaster().write_raster(prefix + "_SO", run.extension());
  }
  if (parameters.get(keys::print_junction_index_raster))
  {
    std::cout << "\t\tprinting junction raster but this is really wasteful. Why don't you print to csv instead?"
              << std::endl;
    run.Network.JunctionIndexArray_to_QelIndexRaster().write_raster(prefix + "_JI", run.extension());
  }
}

// Makes `mask` the network's stream orders sharing the network's grid, for
// a mask that no step writes to (an assignment would copy the grid): the
// network is freed before the mask.
void share_stream_orders(QelIndexRaster& mask, const QelJunctionNetwork& network)
{
  mask.create_sharing(network.grid_header(), network.get_StreamOrderArray());
}

// The channel-segments raster named by the key ChannelSegments_file or by the
// parser's file key "channel segments fname"; the key wins when both are set.
std::string channel_segments_file_name(const CouplingRun& run)
{
  const std::string key_value = run.Parameters.get(keys::ChannelSegments_file);
  const std::string parser_value = run.Startup.parser().get_ChannelSegments_file();
  if (qel_names_no_file(key_value) || key_value.empty())
    return parser_value;
  if (!qel_names_no_file(parser_value) && parser_value != key_value)
    std::cout << "Warning: the channel segments raster is named twice, \"" << key_value
              << "\" by ChannelSegments_file and \"" << parser_value
              << "\" by channel segments fname; I am using the one of ChannelSegments_file." << std::endl;
  return key_value;
}

// The channel cells on which hillslope traces stop: from a channel-segments
// raster or the network's stream orders, padded, with the floodplain merged in.
void build_stream_network(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string segments_file = channel_segments_file_name(run);
  const int padding = parameters.get(keys::StreamNetworkPadding);
  const std::string floodplain = parameters.get(keys::Floodplain_file);
  if (!qel_names_no_file(segments_file))
  {
    const std::string name = parameters.ReadPath + segments_file;
    std::cout << "\tGetting stream network from Channel segments file... " << name << std::endl;
    run.StreamNetwork = index_raster_on_flow_grid(run, name);
  }
  else
  {
    std::cout << "\tGetting stream network from source nodes..." << std::endl;
    // Padding and the floodplain change the mask, so it then has a grid of its own.
    if (padding > 0 || !qel_names_no_file(floodplain))
      run.StreamNetwork = run.Network.StreamOrderArray_to_QelIndexRaster();
    else
      share_stream_orders(run.StreamNetwork, run.Network);
  }

  if (padding > 0)
  {
    std::cout << "\tPadding the stream network by " << padding << " pixels..." << std::endl;
    run.StreamNetwork.PadRaster(padding);
  }

  if (!qel_names_no_file(floodplain))
  {
    std::cout << "\n\n\n=============================" << std::endl
              << "\tCombining the channelnetwork and floodplain masks..." << std::endl;
    // The floodplain is named from the working directory, not the read path.
    const std::string floodplain_raster = parameters.raster_path_of(keys::Floodplain_file, "");
    run.StreamNetwork.MergeIndexRasters(index_raster_on_flow_grid(run, floodplain_raster));
  }
}

// ===========================================================================
// Base-level junctions, the channels and the basins
// ===========================================================================

// The base-level junctions file named by the key or by the parser's file key
// (the key wins), with the read path added to a name without a "/".
std::string baselevel_junctions_file_name(CouplingRun& run)
{
  std::cout << "\n\n\n======================================" << std::endl
            << "\tNow I am going to deal with the baselevel junctions. " << std::endl;
  std::string name = qel_choose_baselevel_junctions_file(
      run.Parameters.get(keys::BaselevelJunctions_file), run.Startup.parser().get_BaselevelJunctions_file(),
      "No baselevel junctions file found. I'll need to do a bit more checking to see what to do.");
  std::cout << "\n\nI need to check your baselevel junctions file, to see if it is in the correct path. "
            << std::endl;
  name = run.Startup.parser().check_for_path_and_add_read_path_if_required(name);
  std::cout << "\n\nThe BaselevelJunctions_file is: " << name << std::endl;
  return name;
}

std::vector<int> baselevel_junctions_from_outlets(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string outlets = parameters.ReadPath + parameters.get(keys::basin_outlet_csv);
  std::cout << "I am going to get basins lat-long coordinates" << std::endl
            << "The file is: " << outlets << std::endl;
  const std::vector<int> junctions = run.Network.snap_point_locations_to_upstream_junctions_from_latlong_csv(
      outlets, parameters.get(keys::search_radius_nodes), parameters.get(keys::threshold_stream_order_for_snapping),
      run.flow(), run.Terrain.DEMHeader);
  std::cout << "My preliminary list of baselevel junctions is:" << std::endl;
  for (int junction : junctions)
    std::cout << junction << std::endl;
  return junctions;
}

std::vector<int> baselevel_junctions_by_basin_size(CouplingRun& run)
{
  const int lower = run.Parameters.get(keys::minimum_basin_size_pixels);
  const int upper = run.Parameters.get(keys::maximum_basin_size_pixels);
  std::cout << "I am going to get baselevel junctions using an algorithm." << std::endl
            << "\tRemoving basins with fewer than " << lower << " pixels" << std::endl
            << "The pixel limits are: lower: " << lower << " and upper: " << upper << std::endl;
  const std::vector<int> junctions = run.Network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
      run.flow(), run.Terrain.FilledSurface, run.ContributingPixels, lower, upper);
  std::cout << "\tNow I have " << junctions.size() << " baselelvel junctions." << std::endl;
  return junctions;
}

void print_junction_report(const std::vector<int>& junctions)
{
  std::cout << "I have finished with the baselevel junctions. They are: " << std::endl;
  for (std::size_t i = 0; i < junctions.size(); ++i)
  {
    std::cout << junctions[i] << "  ";
    if (i % 10 == 0)
      std::cout << std::endl;
  }
  std::cout << std::endl << "======================================" << std::endl << "\n\n" << std::endl;
}

void select_baselevel_junctions(CouplingRun& run)
{
  const std::string name = baselevel_junctions_file_name(run);
  std::vector<int> junctions;
  const bool from_file = !qel_names_no_file(name) && !name.empty();
  if (from_file)
    junctions = qel_read_baselevel_junctions(name, run.Network.get_NJunctions());
  else
  {
    std::cout << "\tI didn't find a baselevel junctions file. Checking to see if I use lat-long." << std::endl;
    junctions = run.Parameters.get(keys::get_basins_from_outlets) ? baselevel_junctions_from_outlets(run)
                                                                   : baselevel_junctions_by_basin_size(run);
  }
  std::cout << "\tPruning junctions that drain to the edge of the DEM..." << std::endl;
  // Junction numbers that are no junction of the network are left out with a
  // warning by the pruning.
  run.BaselevelJunctions =
      run.Network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, run.flow(), run.Terrain.FilledSurface);
  print_junction_report(run.BaselevelJunctions);
  if (from_file)
    qel_require_junctions_left_from_file(name, junctions.size(), run.BaselevelJunctions.size());
  if (run.BaselevelJunctions.empty())
    std::cout << "Warning: no base-level junction is left, so no basin will be analysed: the basin, chi and "
                 "hilltop outputs of this run will hold no basin."
              << std::endl
              << qel_deciding_keys_line(run.Parameters, {keys::BaselevelJunctions_file, keys::get_basins_from_outlets,
                                                         keys::minimum_basin_size_pixels, keys::maximum_basin_size_pixels,
                                                         keys::threshold_contributing_pixels})
              << std::endl;
}

void print_framed(const std::vector<const char*>& lines)
{
  const char* const frame = "=====================================================";
  std::cout << "\n\n" << frame << std::endl;
  for (const char* line : lines)
    std::cout << line << std::endl;
  std::cout << frame << std::endl;
}

void extract_basin_channels(CouplingRun& run)
{
  const int n_nodes_to_visit = run.Parameters.get(keys::n_nodes_to_visit);
  if (run.Parameters.get(keys::extend_channel_to_node_before_receiver_junction))
  {
    print_framed({"I am now getting the channels by basin.",
                  "  These channels extend below the junction to the channel that stops",
                  "  just before the receiver junction. This option is used to remain",
                  "  consitent with basin ordering, since a 2nd order basin will begin",
                  "  at the channel one node upslope of the most upstream 3rd order junction.",
                  "  If you simply want the channel starting from the selcted junction, ", "  set the option:",
                  "    extend_channel_to_node_before_receiver_junction", "  to false."});
    run.Network.get_overlapping_channels_to_downstream_outlets(run.flow(), run.BaselevelJunctions, run.FlowDistance,
                                                               run.SourceNodes, run.OutletNodes,
                                                               run.BaselevelNodes, n_nodes_to_visit);
  }
  else
  {
    print_framed({"I am now getting the channels by basin.",
                  "  These channels will start from the baselevel junctions selected. ",
                  "  If you want them to extend to below the junction to the channel that stops",
                  "  just before the receiver junction, then set the option:",
                  "    extend_channel_to_node_before_receiver_junction", "  to true."});
    run.Network.get_overlapping_channels(run.flow(), run.BaselevelJunctions, run.FlowDistance, run.SourceNodes,
                                         run.OutletNodes, run.BaselevelNodes, n_nodes_to_visit);
  }
  std::cout << "\tExtracting basins..." << std::endl;
  run.Basins = run.Network.extract_basins_from_junction_vector(run.BaselevelJunctions, run.flow());
}

// ===========================================================================
// Surface rasters and chi maps
// ===========================================================================

void write_surface_rasters(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  const std::string& extension = run.extension();
  if (parameters.get(keys::print_fill_raster))
  {
    std::cout << "\tWriting filled topography to " << prefix << "_Fill" << extension << std::endl;
    run.Terrain.FilledSurface.write_raster(prefix + "_Fill", extension);
  }
  if (parameters.get(keys::write_hillshade))
  {
    std::cout << "Writing hillshade to " << prefix << "_HS" << extension << std::endl;
    // Sun 45 degrees above the horizon in the north-west, no exaggeration.
    run.Terrain.DEM.hillshade(45.0f, 315.0f, 1.0f).write_raster(prefix + "_HS", extension);
  }
  // No later step reads the unfilled DEM.
  run.Terrain.DEM = QelRaster();
  const struct
  {
      const QelBoolKey& key;
      const char* what;
      const char* suffix;
      int slot;
  } metrics[] = {{keys::print_slope, "slope", "_Slope", kSlopeSlot},
                 {keys::print_aspect, "aspect", "_Aspect", kAspectSlot},
                 {keys::print_curvature, "curvature", "_Curvature", kCurvatureSlot},
                 {keys::print_planform_curvature, "planform curvature", "_PlanCurv", kPlanformCurvatureSlot}};
  // Metrics fitted on request are fitted here for printing only, and fitted
  // again when the hilltops read them: held through the chi steps they would
  // be four grids more at the run's peak.
  std::vector<int> printed(8, 0);
  for (const auto& metric : metrics)
    printed[static_cast<std::size_t>(metric.slot)] = parameters.get(metric.key) ? 1 : 0;
  if (run.MetricsFittedOnRequest && std::count(printed.begin(), printed.end(), 1) > 0)
    run.SurfaceMetrics = surface_metrics(run.Terrain.FilledSurface, parameters, printed);
  for (const auto& metric : metrics)
    if (parameters.get(metric.key))
      write_reported_raster(run.metric(metric.slot), metric.what, prefix + metric.suffix, extension);
  if (run.MetricsFittedOnRequest)
    run.SurfaceMetrics.clear();
  if (parameters.get(keys::print_stream_order_raster))
  {
    std::cout << "\tWriting stream newtork mask to " << prefix << "_MaskedStreamNetwork" << extension << "..."
              << std::endl;
    run.StreamNetwork.write_raster(prefix + "_MaskedStreamNetwork", extension);
    std::cout << "done.";
  }
}

// A chi store filled with chi, elevation, flow distance and drainage area of
// the channels of the selected basins.
void fill_chi_store(QelChiTools& store, CouplingRun& run, QelRaster& chi)
{
  store.chi_map_automator_chi_only(run.flow(), run.SourceNodes, run.OutletNodes, run.BaselevelNodes,
                                   run.Terrain.FilledSurface, run.FlowDistance, run.DrainageArea, chi);
}

void write_basin_raster(CouplingRun& run, QelRaster& chi)
{
  std::cout << "I am going to print the basins for you. " << std::endl;
  QelChiTools store(run.flow());
  fill_chi_store(store, run, chi);
  store.print_basins(run.flow(), run.Network, run.BaselevelJunctions, run.prefix());
}

void write_chi_data_map(CouplingRun& run, QelRaster& chi)
{
  std::cout << "I am going to print some simple chi data maps for visualisation." << std::endl
            << "These data maps are also useful for visualising channel networks and making channel profiles."
            << std::endl;
  QelChiTools store(run.flow());
  fill_chi_store(store, run, chi);
  const std::string table = run.prefix() + "_chi_data_map.csv";
  store.print_chi_data_map_to_csv(run.flow(), table);
  if (run.Parameters.get(keys::convert_csv_to_geojson))
    qel_write_geojson_copy(table, run.prefix() + "_chi_data_map.geojson");
}

// The segmented table read back with the DEM header, a raster's values added
// under `column`, written to the burned table.
void burn_raster_into_table(CouplingRun& run, const std::string& source_table, QelRaster& raster,
                            const std::string& column, const char* burning_message)
{
  QelSpatialCSVReader table(run.Terrain.DEMHeader, source_table);
  std::cout << burning_message << std::endl;
  table.burn_raster_data_to_csv(raster, column);
  std::cout << "Now I'll print the data to a new file" << std::endl;
  table.print_data_to_csv(run.prefix() + "_MChiSegmented_burned.csv");
}

// The rows of the segmented table just written that the join reads, as a
// reader of the table gets them: rows without usable coordinates are left out.
void keep_segmented_channels(CouplingRun& run, QelChiTools& store)
{
  run.SegmentedChannels.clear();
  std::size_t unreadable = 0;
  store.visit_segmented_rows(run.flow(), [&](const QelChiTools::SegmentedRow& row) {
    double latitude = row.latitude;
    double longitude = row.longitude;
    if (!qel_read_back_coordinates(latitude, longitude))
    {
      ++unreadable;
      return;
    }
    run.SegmentedChannels.push_back({row.node, row.basin_key, row.source_key, row.chi, row.elevation,
                                     row.flow_distance, row.drainage_area, row.m_chi, row.b_chi});
  });
  if (unreadable > 0)
    std::cout << "Warning: " << unreadable << " rows of the segmented channel table have no latitude and "
              << "longitude; they are left out of the join of hilltops to channels." << std::endl;
}

void write_segmented_channel_steepness(CouplingRun& run, QelRaster& chi)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "\t\tI am going to segment your channel network." << std::endl;
  QelChiTools store(run.flow());
  fill_chi_store(store, run, chi);
  std::cout << "I am calculating the segmented channels" << std::endl;
  if (run.SourceNodes.empty())
    std::cout << "I don't seem to have any source nodes!" << std::endl;

  const int target_nodes = parameters.get(keys::target_nodes);
  const int minimum_segment_length = parameters.get(keys::minimum_segment_length);
  const float sigma = parameters.get(keys::sigma);
  if (parameters.get(keys::print_segments))
  {
    store.chi_map_automator(run.flow(), run.SourceNodes, run.OutletNodes, run.BaselevelNodes,
                            run.Terrain.FilledSurface, run.FlowDistance, run.DrainageArea, chi, target_nodes, 1, 0,
                            minimum_segment_length, sigma);
    const float maximum_segment_length = static_cast<float>(parameters.get(keys::maximum_segment_length));
    store.segment_counter(run.flow(), maximum_segment_length);
    if (parameters.get(keys::print_segments_raster))
      store.segment_mapping(run.flow(), maximum_segment_length).write_raster(run.prefix() + "_Segments",
                                                                               run.extension());
  }
  else
    store.chi_map_automator(run.flow(), run.SourceNodes, run.OutletNodes, run.BaselevelNodes,
                            run.Terrain.FilledSurface, run.FlowDistance, run.DrainageArea, chi, target_nodes,
                            parameters.get(keys::n_iterations), parameters.get(keys::skip), minimum_segment_length,
                            sigma);

  const std::string table = run.prefix() + "_MChiSegmented.csv";
  std::cout << "Let me print all the data for you into a csv file called " << table << std::endl;
  store.print_data_maps_to_file_full(run.flow(), table);
  if (parameters.get(keys::map_hilltops_to_channels))
    keep_segmented_channels(run, store);

  if (parameters.get(keys::burn_raster_to_csv))
  {
    std::cout << "You asked me to burn a raster to the csv, I'm attemping to add this to your MChiSegmented output.";
    burn_raster_into_table(run, table, run.BurnRaster, parameters.get(keys::burn_data_csv_column_header),
                           "I am burning the raster to the csv file.");
  }
  if (parameters.get(keys::secondary_burn_raster_to_csv))
  {
    std::cout << "You asked me to burn a secondary raster to the csv, attemping to add to MChiSegmented output.";
    burn_raster_into_table(run, run.prefix() + "_MChiSegmented_burned.csv", run.SecondaryBurnRaster,
                           parameters.get(keys::secondary_burn_data_csv_column_header),
                           "I am burning the secondary raster to the csv file.");
  }
  std::cout << "That is your file printed!" << std::endl;
  if (parameters.get(keys::convert_csv_to_geojson))
  {
    std::cout << "Now let me print your chi network to a geojson" << std::endl;
    qel_write_geojson_copy(table, run.prefix() + "_MChiSegmented.geojson");
  }
}

void run_chi_analyses(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const bool basins = parameters.get(keys::print_basin_raster);
  const bool data_map = parameters.get(keys::print_chi_data_maps);
  const bool segments = parameters.get(keys::print_segmented_M_chi_map_to_csv);
  if (!basins && !data_map && !segments)
    return;
  std::cout << "I am calculating the chi coordinate." << std::endl;
  // threshold_pixels_for_chi cells as an area, as the chi-mapping program
  // takes it. The channel threshold would leave every channel head whose
  // drainage area equals it without chi.
  const float cell_size = run.flow().get_DataResolution();
  const float area_threshold =
      static_cast<float>(parameters.get(keys::threshold_pixels_for_chi)) * cell_size * cell_size;
  QelRaster chi = run.flow().get_upslope_chi_from_all_baselevel_nodes(parameters.get(keys::m_over_n),
                                                                       parameters.get(keys::A_0), area_threshold);
  if (basins)
  {
    qel_set_run_step("writing the basin raster");
    write_basin_raster(run, chi);
  }
  if (data_map)
  {
    qel_set_run_step("writing the chi data map");
    write_chi_data_map(run, chi);
  }
  if (segments)
  {
    qel_set_run_step("segmenting the chi profiles");
    write_segmented_channel_steepness(run, chi);
  }
}

// ===========================================================================
// Ridges and hilltops
// ===========================================================================

// The thresholds a ridge node must pass to be a hilltop.
struct HilltopThresholds
{
    float MaximumGradient;
    float MaximumCurvature;
    int MaximumContributingPixels;
};

// Gentle, convex, without upslope area and inside a selected basin. A cell
// whose slope or curvature has no value is no hilltop: its nodata value would
// pass both tests and enter every later table as a curvature of -9999.
bool is_hilltop(float slope, float curvature, int contributing_pixels, int basin, const QelRaster& slope_raster,
                const QelRaster& curvature_raster, const HilltopThresholds& thresholds)
{
  if (slope == static_cast<float>(slope_raster.get_NoDataValue()) ||
      curvature == static_cast<float>(curvature_raster.get_NoDataValue()))
    return false;
  return thresholds.MaximumGradient > slope && thresholds.MaximumCurvature > curvature &&
         contributing_pixels <= thresholds.MaximumContributingPixels && basin >= 0;
}

void extract_hilltops(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "\tExtracting hilltop network the new way" << std::endl;
  std::vector<std::pair<int, int>> ridges = run.Network.ExtractAllRidgeNodes(run.flow());
  const int distance_threshold = parameters.get(keys::Threshold_Distance_From_Channel);
  if (distance_threshold >= 1)
    ridges = run.Network.filter_nodes_by_distance_to_channel(ridges, static_cast<float>(distance_threshold),
                                                             run.flow(), parameters.get(keys::Threshold_Stream_Order));
  // Only the legacy routing reads the network after this; freed before the
  // surface metrics are fitted for the hilltop tests.
  if (!parameters.get(keys::use_legacy_HFR))
    run.Network = QelJunctionNetwork();

  const HilltopThresholds thresholds{parameters.get(keys::Threshold_Hilltop_Gradient),
                                     parameters.get(keys::Threshold_Hilltop_Curvature),
                                     parameters.get(keys::Threshold_Hilltop_Contributing_Pixels)};
  const std::string table_name = run.prefix() + "_RidgeData.csv";
  // The current routing takes the hilltops from here rather than from the table.
  const bool keep_hilltops = parameters.get(keys::run_HFR_analysis) && !parameters.get(keys::use_legacy_HFR);
  run.Hilltops = QelHilltopStarts();
  std::size_t unreadable = 0;
  QelOutputFile file(table_name);
  {
    struct Ridge
    {
        int row, col, basin, order, pixels;
        float slope, curvature;
        double latitude, longitude;
    };
    typedef const Ridge& R;
    typedef QelBufferedText T;
    const QelTableSchema<Ridge, T> schema{{"latitude", [](T& out, R r) { out.general(r.latitude, 9); }},
                                          {"longitude", [](T& out, R r) { out.general(r.longitude, 9); }},
                                          {"row", [](T& out, R r) { out.integer(r.row); }},
                                          {"col", [](T& out, R r) { out.integer(r.col); }},
                                          {"basin_id", [](T& out, R r) { out.integer(r.basin); }},
                                          {"stream_order", [](T& out, R r) { out.integer(r.order); }},
                                          {"contributing_pixels", [](T& out, R r) { out.integer(r.pixels); }},
                                          {"slope", [](T& out, R r) { out.general(r.slope, 9); }},
                                          {"curvature", [](T& out, R r) { out.general(r.curvature, 9); }}};
    QelBufferedText text(file.stream());
    schema.write_header(text);
    const QelCoordinateConverterLLandUTM converter;
    const std::vector<int>& contributing = run.flow().get_NContributingNodes();
    for (const auto& ridge : ridges)
    {
      const int node = ridge.first;
      int row = 0;
      int col = 0;
      run.flow().retrieve_current_row_and_col(node, row, col);
      const float slope = run.slope().get_data_element(row, col);
      const float curvature = run.curvature().get_data_element(row, col);
      const int pixels = contributing[static_cast<std::size_t>(node)];
      const int basin = run.Basins.get_data_element(row, col);
      if (!is_hilltop(slope, curvature, pixels, basin, run.slope(), run.curvature(), thresholds))
        continue;
      Ridge r{row, col, basin, ridge.second, pixels, slope, curvature, 0, 0};
      run.flow().get_lat_and_long_from_current_node(node, r.latitude, r.longitude, converter);
      schema.write_row(text, r);
      if (keep_hilltops && !qel_read_back_coordinates(r.latitude, r.longitude))
        ++unreadable;
      else if (keep_hilltops)
        run.Hilltops.add(row, col, basin, static_cast<float>(qel_read_back(slope, 9)),
                         static_cast<float>(qel_read_back(curvature, 9)), r.latitude, r.longitude);
    }
  }
  file.commit();
  if (unreadable > 0)
    std::cout << "Warning: " << unreadable << " hilltops have no latitude and longitude; they are not routed."
              << std::endl;
  if (parameters.get(keys::convert_csv_to_geojson))
  {
    std::cout << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(table_name, run.prefix() + "_RidgeData.geojson");
  }
}

// ===========================================================================
// Hilltop flow routing
// ===========================================================================

// Wall-clock milliseconds since `start`.
long long milliseconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The hilltop raster of the legacy routing: the divides of every order,
// masked to the selected basins, to gentle slopes and to convex cells.
QelRaster legacy_hilltops(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "This is the legacy version of the hilltop flow routing. I first need to do some preprocessing"
            << std::endl
            << "\tExtracting hilltop network..." << std::endl;
  int minimum_order = parameters.get(keys::min_stream_order_to_extract_basins);
  int maximum_order = parameters.get(keys::max_stream_order_to_extract_basins);
  QelRaster hilltops = run.Network.ExtractRidges(run.flow(), minimum_order, maximum_order);
  if (parameters.get(keys::MaskHilltopstoBasins))
  {
    std::cout << "\tMasking hilltops to basins being analysed..." << std::endl;
    hilltops.MaskRaster(run.Basins);
  }
  if (parameters.get(keys::RemoveSteepHilltops))
  {
    const float gradient = parameters.get(keys::Threshold_Hilltop_Gradient);
    std::cout << "\tFiltering out hilltops with slopes greater than " << gradient << "..." << std::endl;
    hilltops.MaskRaster(run.slope().Create_Mask("<", gradient));
  }
  if (parameters.get(keys::RemovePositiveHilltops))
  {
    std::cout << "\tFiltering out hilltops with positive curvature..." << std::endl;
    hilltops.MaskRaster(run.curvature().Create_Mask("<", 0));
  }
  return hilltops;
}

void legacy_hilltop_flow_routing(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  const std::string& extension = run.extension();
  const QelRaster hilltops = legacy_hilltops(run);
  std::cout << "\tGetting hilltop curvature..." << std::endl;
  const QelRaster hilltop_curvature = run.Terrain.FilledSurface.get_hilltop_curvature(run.curvature(), hilltops);
  if (parameters.get(keys::write_hilltops))
    write_reported_raster(hilltops, "hilltops", prefix + "_Hilltops", extension);
  if (parameters.get(keys::write_hilltop_curvature))
    write_reported_raster(hilltop_curvature, "hilltop curvature", prefix + "_HFR_CHT", extension);

  std::cout << "NOTE I am using the legacy hilltop flow routing." << std::endl;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<TNT::Array2D<float>> results = run.flow().HilltopFlowRouting_Refactored(
      run.Terrain.FilledSurface, hilltops, run.slope(), run.aspect(), run.curvature(), run.planform_curvature(),
      run.StreamNetwork, run.Basins, parameters.dem_name(), parameters.get(keys::print_hillslope_traces),
      parameters.get(keys::hillslope_trace_thinning), parameters.ReadPath,
      parameters.get(keys::hillslope_traces_basin_filter), std::vector<int>());
  std::cout << "\tDone. That took " << milliseconds_since(start) << " ms. " << std::endl;

  const struct
  {
      const QelBoolKey& key;
      const char* what;
      const char* suffix;
      std::size_t grid;
  } grids[] = {{keys::write_hillslope_length, "hillslope_lengths", "_HFR_LH", 1},
               {keys::write_hillslope_gradient, "hillslope gradients", "_HFR_SLP", 2},
               {keys::write_hillslope_relief, "hillslope relief", "_HFR_Relief", 3}};
  for (const auto& grid : grids)
    if (parameters.get(grid.key))
      write_reported_raster(hilltop_curvature.QelRasterTemplate(results[grid.grid]), grid.what,
                            prefix + grid.suffix, extension);
}

void current_hilltop_flow_routing(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "Calculating hilltop flow tracing." << std::endl
            << "I am using the new and refactored version of the routing code." << std::endl;
  const auto start = std::chrono::steady_clock::now();
  // The join reads the written rows from here rather than from the table.
  const bool keep_rows = parameters.get(keys::map_hilltops_to_channels);
  run.HilltopResults.clear();
  const QelHilltopRowSink keep = [&run](const QelHilltopTextRow& row) {
    double latitude = row.Latitude;
    double longitude = row.Longitude;
    if (!qel_read_back_coordinates(latitude, longitude))
      return;
    run.HilltopResults.push_back(row);
    run.HilltopResults.back().Latitude = latitude;
    run.HilltopResults.back().Longitude = longitude;
  };
  qel_route_hilltops(run.flow(), run.Terrain.FilledSurface, run.aspect(), run.planform_curvature(),
                     run.StreamNetwork, run.Hilltops, run.Hilltops.size(), run.prefix(),
                     parameters.get(keys::print_hillslope_traces), parameters.get(keys::hillslope_trace_thinning),
                     keep_rows ? keep : QelHilltopRowSink());
  run.Hilltops = QelHilltopStarts();
  std::cout << "\tDone. That took " << milliseconds_since(start) << " ms. " << std::endl << std::endl;
  run.WroteHilltopResults = true;
  if (parameters.get(keys::convert_csv_to_geojson))
  {
    std::cout << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(run.prefix() + "_HilltopData_TN.csv", run.prefix() + "_HilltopData_TN.geojson");
  }
}

void run_hilltop_flow_routing(CouplingRun& run)
{
  std::cout << "\tRunning hillslope flow routing. You might want to find a good book..." << std::endl;
  if (run.Parameters.get(keys::use_legacy_HFR))
    legacy_hilltop_flow_routing(run);
  else
    current_hilltop_flow_routing(run);
}

// ===========================================================================
// Hilltop and channel join
// ===========================================================================

// The position in `rows` of each channel node's row, by node: its last row
// when the node occurs on several.
class ChannelRowIndex
{
  public:
    explicit ChannelRowIndex(const std::vector<ChannelJoinRow>& rows)
    {
      Positions.reserve(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i)
        Positions.emplace_back(rows[i].Node, i);
      // By node and, within a node, by position, so that the last row of a
      // node ends its run.
      std::sort(Positions.begin(), Positions.end());
    }

    // The row of `node`, or null.
    const std::size_t* find(int node) const
    {
      auto after = std::upper_bound(Positions.begin(), Positions.end(),
                                    std::make_pair(node, static_cast<std::size_t>(-1)));
      if (after == Positions.begin() || (after - 1)->first != node)
        return nullptr;
      return &(after - 1)->second;
    }

  private:
    std::vector<std::pair<int, std::size_t>> Positions;
};

// The node of a channel cell, or -1 off the grid or on a nodata cell.
int channel_node(const QelFlowInfo& flow, int row, int col)
{
  if (row < 0 || col < 0 || row >= flow.get_NRows() || col >= flow.get_NCols())
    return -1;
  return flow.retrieve_node_from_row_and_column(row, col);
}

// A joined row: a hilltop row and the channel row of the node its path reached.
struct JoinedRow
{
    const QelHilltopTextRow& h;
    const ChannelJoinRow& c;
};

// The columns of "_combined_HT_chan.csv": those of the hilltop table, then
// the channel's. Coordinates with 9 significant digits, measures with 6.
QelTableSchema<JoinedRow, QelBufferedText> joined_table_schema()
{
  typedef const JoinedRow& R;
  typedef QelBufferedText T;
  return {{"latitude", [](T& out, R r) { out.general(r.h.Latitude, 9); }},
          {"longitude", [](T& out, R r) { out.general(r.h.Longitude, 9); }},
          {"easting", [](T& out, R r) { out.general(r.h.Easting, 9); }},
          {"northing", [](T& out, R r) { out.general(r.h.Northing, 9); }},
          {"row", [](T& out, R r) { out.integer(r.h.Row); }},
          {"col", [](T& out, R r) { out.integer(r.h.Col); }},
          {"Cht", [](T& out, R r) { out.general(r.h.Cht, 6); }},
          {"S", [](T& out, R r) { out.general(r.h.S, 6); }},
          {"R", [](T& out, R r) { out.general(r.h.R, 6); }},
          {"Lh", [](T& out, R r) { out.general(r.h.Lh, 6); }},
          {"BasinID", [](T& out, R r) { out.integer(r.h.BasinID); }},
          {"channel_row", [](T& out, R r) { out.integer(r.h.ChannelRow); }},
          {"channel_col", [](T& out, R r) { out.integer(r.h.ChannelCol); }},
          {"StreamID", [](T& out, R r) { out.integer(r.h.StreamID); }},
          {"HilltopSlope", [](T& out, R r) { out.general(r.h.HilltopSlope, 6); }},
          {"DivergentCount", [](T& out, R r) { out.integer(r.h.DivergentCount); }},
          {"PlanarCountFlag", [](T& out, R r) { out.integer(r.h.PlanarCountFlag); }},
          {"E_Star", [](T& out, R r) { out.general(r.h.EStar, 6); }},
          {"R_Star", [](T& out, R r) { out.general(r.h.RStar, 6); }},
          {"EucDist", [](T& out, R r) { out.general(r.h.EucDist, 6); }},
          {"chan_node", [](T& out, R r) { out.integer(r.c.Node); }},
          {"chi", [](T& out, R r) { out.general(r.c.Chi, 6); }},
          {"chan_elev", [](T& out, R r) { out.general(r.c.Elevation, 6); }},
          {"flow_distance", [](T& out, R r) { out.general(r.c.FlowDistance, 6); }},
          {"drainage_area", [](T& out, R r) { out.general(r.c.DrainageArea, 6); }},
          {"m_chi", [](T& out, R r) { out.general(r.c.MChi, 6); }},
          {"b_chi", [](T& out, R r) { out.general(r.c.BChi, 6); }},
          {"basin_key", [](T& out, R r) { out.integer(r.c.BasinKey); }},
          {"source_key", [](T& out, R r) { out.integer(r.c.SourceKey); }}};
}

void map_hilltops_to_channels(CouplingRun& run)
{
  std::cout << "I am going to map the hilltops to your segmented channel network" << std::endl;
  if (!run.WroteHilltopResults)
    qel_fatal("\nFATAL ERROR: this run wrote no hilltop table \"" + run.prefix() +
              "_HilltopData_TN.csv\" to join to the channels.");
  // The rows of both tables as this run wrote them, held since.
  const std::vector<QelHilltopTextRow>& hilltops = run.HilltopResults;
  const ChannelRowIndex channels(run.SegmentedChannels);

  const std::string joined_name = run.prefix() + "_combined_HT_chan.csv";
  QelOutputFile file(joined_name);
  std::size_t linked = 0;
  {
    const QelTableSchema<JoinedRow, QelBufferedText> schema = joined_table_schema();
    QelBufferedText text(file.stream());
    schema.write_header(text);
    for (std::size_t i = 0; i < hilltops.size(); ++i)
    {
      const std::size_t* found =
          channels.find(channel_node(run.flow(), hilltops[i].ChannelRow, hilltops[i].ChannelCol));
      if (!found)
        continue;
      ++linked;
      schema.write_row(text, JoinedRow{hilltops[i], run.SegmentedChannels[*found]});
    }
  }
  std::cout << "I was able to link " << linked << " hilltops to channels, and failed to link "
            << hilltops.size() - linked << " hilltops." << std::endl;
  file.commit();
  if (run.Parameters.get(keys::convert_csv_to_geojson))
  {
    std::cout << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(joined_name, run.prefix() + "_combined_HT_chan.geojson");
  }
}

// ===========================================================================
// The run
// ===========================================================================

int coupling_main(int argc, char* argv[])
{
  QelStartupVariations variations;
  variations.FileNamesAfterHelp = true;
  QelProgramStartup startup(coupling_identity(), coupling_parameters(), variations);
  QelRunParameters& parameters = startup.parameters();
  QelRaster burn;
  QelRaster secondary_burn;
  QelStartupHooks hooks;
  hooks.AfterSettings = [&startup] { startup.print_file_names(); };
  hooks.WithHeader = [&](const QelRasterInfo&) {
    fix_up_switches(parameters);
    load_burn_rasters(parameters, burn, secondary_burn);
  };
  QelLoadedDem loaded = startup.start(argc, argv, hooks);
  const QelRasterInfo& dem_header = loaded.Header;
  // Held by value: the DEM is released once the hillshade is written. The
  // loaded copy would share its grid, so it lets go of it here.
  QelRaster dem = loaded.DEM;
  loaded.DEM = QelRaster();

  qel_set_run_step("filling the DEM");
  QelRaster filled_surface = startup.condition_surface(dem);
  if (parameters.get(keys::print_fill_raster))
    filled_surface.write_raster(parameters.output_prefix() + "_Fill", parameters.DEMReadExtension);
  print_analysis_start();
  // The fitted metrics wait for their first reader, unless a curvature raster
  // is read in, which is checked here.
  std::vector<QelRaster> metrics;
  if (parameters.get(keys::read_curvature_raster))
  {
    qel_set_run_step("fitting the surface metrics");
    metrics = surface_metrics(filled_surface, parameters);
    qel_set_run_step("reading the curvature raster");
    read_curvature_raster(metrics, filled_surface, dem_header, parameters);
  }

  qel_set_run_step("routing flow over the filled DEM");
  std::cout << "\t Flow routing..." << std::endl;
  CouplingRun run(startup, dem_header, dem, filled_surface, std::move(metrics));
  // From here the run holds the only copy of each grid, which is freed after
  // the last step that reads it.
  dem = QelRaster();
  filled_surface = QelRaster();
  run.BurnRaster = burn;
  run.SecondaryBurnRaster = secondary_burn;
  burn = QelRaster();
  secondary_burn = QelRaster();
  const bool legacy_routing = parameters.get(keys::use_legacy_HFR);

  qel_run_step(true, "computing the flow rasters", compute_flow_rasters, run);
  qel_run_step(true, "finding the channel sources", find_sources, run);
  qel_run_step(true, "building the channel network", build_network, run);
  qel_run_step(true, "writing the channel network", write_network_outputs, run);
  qel_run_step(true, "building the stream-network mask", build_stream_network, run);
  qel_run_step(true, "selecting the basins", select_baselevel_junctions, run);
  run.ContributingPixels = QelIndexRaster();
  qel_run_step(true, "extracting the channels of the basins", extract_basin_channels, run);
  qel_run_step(true, "writing the surface rasters", write_surface_rasters, run);
  qel_run_step(true, "computing chi", run_chi_analyses, run);
  run.DrainageArea = QelRaster();
  run.FlowDistance = QelRaster();
  run.BurnRaster = QelRaster();
  run.SecondaryBurnRaster = QelRaster();
  qel_run_step(parameters.get(keys::run_HFR_analysis) || parameters.get(keys::extract_ridges),
               "extracting the hilltops", extract_hilltops, run);
  // The legacy routing reads the network, the basins and every metric.
  if (!legacy_routing)
  {
    run.Basins = QelIndexRaster();
    run.release_metrics({kSlopeSlot, kCurvatureSlot});
  }
  qel_run_step(parameters.get(keys::run_HFR_analysis), "routing flow from the hilltops", run_hilltop_flow_routing,
               run);
  run.release_metrics({kSlopeSlot, kAspectSlot, kCurvatureSlot, kPlanformCurvatureSlot});
  run.StreamNetwork = QelIndexRaster();
  run.Terrain.FilledSurface = QelRaster();
  qel_run_step(parameters.get(keys::map_hilltops_to_channels), "joining the hilltops to the channels",
               map_hilltops_to_channels, run);
  return 0;
}
}  // namespace

int main(int argc, char* argv[])
{
  return QelProgramStartup::run_guarded(coupling_main, argc, argv);
}
