// qelmo-channel-extraction: channel heads and channel networks of a DEM, by a
// contributing-area threshold, from a channel-heads file, and by methods that
// read the form of the land surface; with drainage-area, stream-order, source
// and junction outputs.
//
// Every output is named output prefix (write path + write fname) + a suffix.
// Each channel-head method ends with the same block of outputs under its own
// token ("AT", "D", "P", "W", "PM").
#include "parameters.hpp"

#include "keys.hpp"

#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "flow/QelFlowPathValues.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "app/QelProgramOutputs.hpp"
#include "app/QelProgramStartup.hpp"
#include "app/QelRunParameters.hpp"
#include "app/QelSharedSteps.hpp"
#include "network/QelSkeletonChannelHeads.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "spectral/QelRasterSpectral.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
namespace keys = channel_extraction_keys;

// ===========================================================================
// The output block of a channel-head method
// ===========================================================================

// What one channel-head method hands to its output block.
struct MethodNetwork
{
    // "AT", "D", "P", "W" or "PM": the token in every file name of the block.
    std::string Token;
    // The flow routing the network was grown on.
    const QelFlowInfo& FlowInfo;
    // The method's final source list and the network grown from it.
    std::vector<int> Sources;
    const QelJunctionNetwork& Network;
    // The elevations of the extended channel-network table.
    const QelRaster& TableElevation;
    // Flow distance on FlowInfo, for the line GeoJSON; methods that do not
    // compute it beforehand leave it null and the line step sums it along
    // the channel network alone.
    const QelRaster* FlowDistance;
    // The elevations of the line GeoJSON at the channel nodes, when the
    // filled surface was released before the network was built; null: the
    // filled surface gives them.
    const QelFlowPathValues* LineElevation = nullptr;
};

void write_method_outputs(MethodNetwork& method, const QelRaster& filled_surface, const QelRunParameters& parameters)
{
  const std::string stem = parameters.output_prefix() + "_" + method.Token;
  const std::string& raster_extension = parameters.DEMReadExtension;
  const bool geojson_copies = parameters.get(keys::convert_csv_to_geojson);

  if (parameters.get(keys::print_sources_to_csv))
  {
    method.FlowInfo.print_vector_of_nodeindices_to_csv_file_with_latlong(method.Sources, stem + "sources.csv");
    if (geojson_copies)
      qel_write_geojson_copy(stem + "sources.csv", stem + "sources.geojson");
  }
  if (parameters.get(keys::print_sources_to_raster))
    method.FlowInfo.write_NodeIndexVector_to_QelIndexRaster(method.Sources)
        .write_raster(stem + "sources", raster_extension);
  qel_write_network_rasters(method.Network, stem, parameters);
  if (parameters.get(keys::print_channels_to_csv))
    qel_write_channel_network_table(method.Network, method.FlowInfo, stem + "_CN", method.TableElevation, parameters);
  if (parameters.get(keys::print_junctions_to_csv))
  {
    qel_notice_stream() << "I am writing the junctions to csv." << std::endl;
    qel_write_junction_table(method.Network, method.FlowInfo, stem + "_JN", parameters);
  }
  if (parameters.get(keys::print_channels_to_line_vector))
  {
    qel_notice_stream() << "I am going to print your channel network to a line geojson" << std::endl;
    // Without a flow distance grid of its own the method's line step sums the
    // distances along the channel network, without a grid.
    if (method.FlowDistance)
      method.Network.PrintChannelNetworkToLineVector(method.FlowInfo, stem + "_CN_line", filled_surface,
                                                     *method.FlowDistance);
    else if (method.LineElevation)
      method.Network.PrintChannelNetworkToLineVector(method.FlowInfo, stem + "_CN_line", *method.LineElevation);
    else
      method.Network.PrintChannelNetworkToLineVector(method.FlowInfo, stem + "_CN_line", filled_surface);
  }
}

// ===========================================================================
// Analyses, in the order they run
// ===========================================================================

// Drainage areas in square metres over the filled surface, by five flow schemes.
void write_drainage_area_rasters(const QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  const std::string& prefix = parameters.output_prefix();
  const std::string& extension = parameters.DEMReadExtension;
  const QelRaster& filled = terrain.FilledSurface;
  if (parameters.get(keys::print_dinf_drainage_area_raster))
  {
    qel_notice_stream() << "I am writing dinf drainage area to raster." << std::endl;
    // D_inf counts cells; the conversion to square metres works in place.
    QelRaster dinf_cells = filled.D_inf();
    dinf_cells.D_inf_ConvertFlowToArea().write_raster(prefix + "_dinf_area", extension);
  }
  if (parameters.get(keys::print_d8_drainage_area_raster))
    terrain.FlowInfo.write_DrainageArea_to_QelRaster().write_raster(prefix + "_d8_area", extension);
  if (parameters.get(keys::print_QuinnMD_drainage_area_raster))
    filled.QuinnMDFlow().write_raster(prefix + "_QMD_area", extension);
  if (parameters.get(keys::print_FreemanMD_drainage_area_raster))
    filled.FreemanMDFlow().write_raster(prefix + "_FMD_area", extension);
  if (parameters.get(keys::print_MD_drainage_area_raster))
    filled.M2DFlow().write_raster(prefix + "_MD_area", extension);
}

// The network grown from the channel heads of a point table (for example the
// sources table of an earlier run). Only its stream-order raster and its
// channel-network table are written.
// A method that found no channel head ends in the network's "no sources"
// stop; this line first says which keys of the run decided the heads.
void name_keys_if_no_heads(const std::vector<int>& heads, const QelRunParameters& parameters,
                           const std::vector<QelKeyName>& keys)
{
  if (heads.empty())
  {
    QelReportStream line(QelReportChannel::Warning);
    for (const QelKeyName& key : keys)
      line.naming(key.str());
    line << qel_deciding_keys_line(parameters, keys) << std::endl;
  }
}

void channels_from_channel_heads_file(QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  qel_notice_stream() << "\n\nThe channel heads file is " << parameters.CHeadsFile << std::endl;
  if (qel_names_no_file(parameters.CHeadsFile))
    return;

  const std::string heads_file = parameters.ReadPath + qel_with_csv_extension(parameters.CHeadsFile);
  qel_notice_stream() << "Loading channel heads from the file: " << heads_file << std::endl
                      << "The channel heads file *MUST* have a csv extension or this will crash!!" << std::endl;
  QelRasterInfo filled_header(terrain.FilledSurface);
  const std::vector<int> sources = qel_read_channel_heads(filled_header, heads_file, terrain.FlowInfo);
  qel_notice_stream() << "\t Got sources!" << std::endl;

  const QelJunctionNetwork network(sources, terrain.FlowInfo);
  const std::string stem = parameters.output_prefix() + "_FromCHF";
  qel_write_network_rasters(network, stem, parameters);
  if (parameters.get(keys::print_channels_to_csv))
    qel_write_channel_network_table(network, terrain.FlowInfo, stem + "_CN", terrain.FilledSurface, parameters);
}

// Sources where the contributing cells (each counting itself) first reach the
// threshold, read from the network's counts without a grid of them.
std::vector<int> area_threshold_sources(const QelFlowInfo& flow_info, const QelRunParameters& parameters)
{
  return flow_info.get_sources_index_threshold(parameters.get(keys::threshold_contributing_pixels));
}

bool any_switched_on(const QelRunParameters& parameters,
                     std::initializer_list<std::reference_wrapper<const QelBoolKey>> switches)
{
  for (const QelBoolKey& key : switches)
    if (parameters.get(key))
      return true;
  return false;
}

// Whether a step after the area-threshold channels reads the filled surface.
bool later_steps_read_filled_surface(const QelRunParameters& parameters)
{
  return any_switched_on(parameters, {keys::print_dreich_channels, keys::print_pelletier_channels, keys::print_wiener_channels,
                                      keys::print_perona_malik_channels});
}

void area_threshold_channels(QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  qel_notice_stream() << "I am calculating channels using an area threshold." << std::endl
                      << "Only use this if you aren't that bothered about where the channel heads actually are!"
                      << std::endl;
  const std::vector<int> sources = area_threshold_sources(terrain.FlowInfo, parameters);

  // When only the line GeoJSON reads the filled surface from here on, its
  // values on the channel network (the flow paths below the sources) are
  // kept and the grid is released before the network is built. The line step
  // sums the flow distance along the network's own nodes, so that no
  // distance grid is held beside the network either.
  QelFlowPathValues channel_elevations;
  const bool release_filled_surface =
      !later_steps_read_filled_surface(parameters) && !parameters.get(keys::use_extended_channel_data);
  if (release_filled_surface)
  {
    if (parameters.get(keys::print_channels_to_line_vector))
      channel_elevations = QelFlowPathValues(terrain.FlowInfo, sources, terrain.FilledSurface);
    terrain.FilledSurface = QelRaster();
  }
  qel_require_threshold_sources(sources, terrain.FlowInfo, parameters, keys::threshold_contributing_pixels);
  const QelJunctionNetwork network(sources, terrain.FlowInfo);

  MethodNetwork method{"AT", terrain.FlowInfo, sources, network, terrain.FilledSurface, nullptr,
                       release_filled_surface ? &channel_elevations : nullptr};
  write_method_outputs(method, terrain.FilledSurface, parameters);
}

// ---------------------------------------------------------------------------
// Channel heads from the skeleton of a curvature-selected channel mask
// ---------------------------------------------------------------------------

// The progress lines of the skeleton steps of the dreich method and of the
// Wiener and Perona-Malik methods, and the line after their heads are found.
struct SkeletonMessages
{
    QelSkeletonMessages Steps;
    const char* Processed;
};

const SkeletonMessages kDreichMessages = {
    {false, "Filtering by connected components.", "thin network to skeleton", "finding end points",
     {"Starting channel head processing", "getting channel heads"}},
    "processed all end points"};

const SkeletonMessages kFilteredMethodMessages = {
    {true, "I am filtering by connected components", "I am thinning the network to a skeleton.",
     "I am finding the finding end points", {"getting channel heads"}},
    "got all the end points"};

// The skeleton heads of the filled surface without one-cell channels. The
// quantile-quantile table is written under the method's token
// (prefix + "_" + token + "_qq.txt"), as its other outputs are.
std::vector<int> skeleton_channel_heads(const QelConditionedTerrain& terrain, const QelRunParameters& parameters,
                                        QelCurvatureFilter filter, const SkeletonMessages& messages,
                                        const std::string& token)
{
  const QelSkeletonSettings settings{filter, parameters.get(keys::pruning_drainage_area),
                                     parameters.get(keys::surface_fitting_radius),
                                     parameters.get(keys::connected_components_threshold),
                                     parameters.output_prefix() + "_" + token + "_qq.txt"};
  const std::vector<int> heads =
      qel_skeleton_channel_heads(terrain.FilledSurface, terrain.FlowInfo, settings, messages.Steps);
  qel_notice_stream() << messages.Processed << std::endl;
  // The single-pixel test builds a network of the heads, which would stop
  // on none before the method names the keys that decided them.
  if (heads.empty())
    return heads;
  return qel_without_single_pixel_channels(terrain.FlowInfo, heads);
}

// The unfilled DEM on the grid of the flow routing.
QelRaster dem_on_flow_grid(const QelConditionedTerrain& terrain)
{
  return qel_on_flow_grid(terrain.DEM, terrain.FilledSurface);
}

// The Wiener and Perona-Malik methods: skeleton heads, then the output block
// with the unfilled DEM in the extended table.
void filtered_curvature_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters,
                                 QelCurvatureFilter filter, const std::string& token)
{
  const std::vector<int> sources = skeleton_channel_heads(terrain, parameters, filter, kFilteredMethodMessages, token);
  name_keys_if_no_heads(sources, parameters, {keys::pruning_drainage_area, keys::connected_components_threshold});
  const QelJunctionNetwork network(sources, terrain.FlowInfo);
  const QelRaster table_elevation = dem_on_flow_grid(terrain);
  MethodNetwork method{token, terrain.FlowInfo, sources, network, table_elevation, nullptr};
  write_method_outputs(method, terrain.FilledSurface, parameters);
}

// Skeleton heads refined on chi profiles: each head moves to the break of the
// chi-elevation profile above it.
void dreich_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  qel_notice_stream() << "I am calculating channels using the dreich algorighm (the QelmoTerrain dreich method, see "
                         "the documentation)."
                      << std::endl;
  const QelRaster flow_distance = terrain.FlowInfo.distance_from_outlet();
  const std::vector<int> skeleton_heads =
      skeleton_channel_heads(terrain, parameters, QelCurvatureFilter::Wiener, kDreichMessages, "D");

  // The chi fit needs at least this many nodes on each side of the break.
  const int minimum_segment_length = 10;
  name_keys_if_no_heads(skeleton_heads, parameters, {keys::pruning_drainage_area, keys::connected_components_threshold});
  const QelJunctionNetwork skeleton_network(skeleton_heads, terrain.FlowInfo);
  const std::vector<int> heads = skeleton_network.GetChannelHeadsChiMethodFromSources(
      skeleton_heads, minimum_segment_length, parameters.get(keys::A_0), parameters.get(keys::m_over_n),
      terrain.FlowInfo, flow_distance, terrain.FilledSurface, parameters.get(keys::number_of_junctions_dreich));

  const QelJunctionNetwork network(heads, terrain.FlowInfo);
  MethodNetwork method{"D", terrain.FlowInfo, heads, network, terrain.FilledSurface, &flow_distance};
  write_method_outputs(method, terrain.FilledSurface, parameters);
}

// Tangential curvature of `surface` in a window of `radius`. Of the eight
// surface metrics (elevation, slope, aspect, curvature, planform, profile and
// tangential curvature, classification) only this one is computed.
QelRaster tangential_curvature(const QelRaster& surface, float radius)
{
  const int tangential = 6;
  const std::vector<int> selection = {0, 0, 0, 0, 0, 0, 1, 0};
  return surface.calculate_polyfit_surface_metrics(radius, selection)[tangential];
}

// The heads whose link, just above its receiver junction, drains at least
// the minimum area; the others are false positives.
std::vector<int> heads_with_enough_drainage_area(const std::vector<int>& heads, const QelFlowInfo& flow_info,
                                                 float minimum_drainage_area)
{
  const QelJunctionNetwork head_network(heads, flow_info);
  const std::vector<int>& contributing = flow_info.get_NContributingNodes();
  const float cell_area = flow_info.get_DataResolution() * flow_info.get_DataResolution();
  std::vector<int> kept;
  for (int head : heads)
  {
    const int junction = head_network.get_Junction_of_Node(head, flow_info);
    const int link_bottom = head_network.get_penultimate_node_from_stream_link(junction, flow_info);
    if (link_bottom < 0 || link_bottom >= flow_info.get_NDataNodes())
    {
      qel_warning_stream().counting(1) << "Warning: the channel head " << head
                                       << " is not a junction of its network; it is left out." << std::endl;
      continue;
    }
    const float area = static_cast<float>(contributing[static_cast<std::size_t>(link_bottom)]) * cell_area;
    if (area >= minimum_drainage_area)
      kept.push_back(head);
  }
  qel_notice_stream() << "\t...removed " << heads.size() - kept.size() << " nodes out of " << heads.size()
                      << std::endl;
  return kept;
}

// The Wiener-filtered surface without its outer 100 cells, where the filter
// leaves edge effects. The spectral raster and its spectra are released on
// return.
QelRaster bordered_wiener_surface(const QelRaster& filled_surface)
{
  const int border_width = 100;
  QelRasterSpectral spectral(filled_surface);
  qel_notice_stream() << "I am running a Wiener filter" << std::endl;
  return spectral.fftw2D_wiener().border_with_nodata(border_width, 0);
}

// Curvature thresholds on a Wiener-filtered surface with its own flow routing.
void pelletier_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  qel_notice_stream() << "I am calculating channels using the Pelletier algorighm (the QelmoTerrain Pelletier "
                         "method, see the documentation)."
                      << std::endl
                      << std::endl;
  qel_warning_stream().naming(keys::print_pelletier_channels.name())
      << "!!!!WARNING!!!" << std::endl
      << "This routine is memory intensive! You will need ~20-30 times as much memory as the size of your DEM!"
      << std::endl
      << "On a 3 Gb vagrant box a 100 Mb DEM is likeley to crash the machine." << std::endl
      << "If you have this problem try reducing DEM resolution (3-5 m is okay, see Solvar et al 2016 ESURF)"
      << std::endl
      << "or tile your DEM and run this multiple times. Or get a linux workstation." << std::endl
      << std::endl;

  const QelRaster filtered = bordered_wiener_surface(terrain.FilledSurface);

  // The refilled surface is only needed to route flow on.
  qel_notice_stream() << "I am going to fill and calculate flow info based on the filtered DEM." << std::endl;
  QelFlowInfo filtered_flow;
  {
    float min_slope = parameters.get(keys::min_slope_for_fill);
    QelRaster refilled = filtered.fill(min_slope);
    std::vector<std::string> boundary_conditions = parameters.BoundaryConditions;
    filtered_flow.create(boundary_conditions, refilled);
  }
  const QelRaster flow_distance = filtered_flow.distance_from_outlet();

  // Sources of 250 contributing nodes give the network the heads are found on.
  const int source_threshold = 250;
  QelIndexRaster contributing = filtered_flow.write_NContributingNodes_to_QelIndexRaster();
  const QelJunctionNetwork threshold_network(filtered_flow.get_sources_index_threshold(contributing, source_threshold),
                                             filtered_flow);

  const float wide_radius = 25.0f;
  const QelRaster curvature = tangential_curvature(filtered, parameters.get(keys::surface_fitting_radius));
  const QelRaster wide_curvature = tangential_curvature(filtered, wide_radius);
  TNT::Array2D<float> curvature_grid = curvature.get_RasterData_shared();
  TNT::Array2D<float> wide_curvature_grid = wide_curvature.get_RasterData_shared();
  qel_notice_stream() << "\tLocating channel heads..." << std::endl;
  const std::vector<int> heads = threshold_network.calculate_pelletier_channel_heads_HRV(
      filtered_flow, terrain.FilledSurface.get_RasterData(), parameters.get(keys::curvature_threshold),
      curvature_grid, wide_curvature_grid);

  qel_notice_stream() << "\tFiltering out false positives..." << std::endl;
  const std::vector<int> kept =
      heads_with_enough_drainage_area(heads, filtered_flow, parameters.get(keys::minimum_drainage_area));

  qel_notice_stream() << "Making a channel network from the filtered channel heads." << std::endl;
  name_keys_if_no_heads(kept, parameters, {keys::curvature_threshold, keys::minimum_drainage_area, keys::surface_fitting_radius});
  const QelJunctionNetwork network(kept, filtered_flow);
  qel_notice_stream() << "Got the network!" << std::endl;
  MethodNetwork method{"P", filtered_flow, kept, network, terrain.FilledSurface, &flow_distance};
  write_method_outputs(method, terrain.FilledSurface, parameters);
}

void wiener_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  qel_notice_stream() << "I am calculating channels using the weiner algorithm (the QelmoTerrain Wiener channel "
                         "method, see the documentation)."
                      << std::endl
                      << "This algorithm was first used in the publication listed in the documentation" << std::endl
                      << "and later in further studies listed there," << std::endl
                      << "and combines elements of the Pelletier and Orvenzi et al  methods: " << std::endl
                      << "a Wiener filter of the surface and a quantile-quantile threshold of its curvature."
                      << std::endl;
  filtered_curvature_channels(terrain, parameters, QelCurvatureFilter::Wiener, "W");
}

void perona_malik_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  qel_notice_stream() << "I am calculating channels using a QQ threshold algorithm (see the documentation)."
                      << std::endl
                      << "and a Perona-Malik filter similar to GeoNet (Orvenzi et al, 2010): " << std::endl
                      << "(the Perona-Malik channel method listed in the documentation)" << std::endl;
  filtered_curvature_channels(terrain, parameters, QelCurvatureFilter::PeronaMalik, "PM");
}

// The loaded (unfilled) DEM through the Wiener filter.
void write_wiener_filtered_dem(const QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  qel_notice_stream() << "I am running a filter to print to raster" << std::endl;
  QelRasterSpectral spectral(terrain.DEM);
  spectral.fftw2D_wiener().write_raster(parameters.output_prefix() + "_Wfilt", parameters.DEMReadExtension);
}

// Tangential curvature of the unfilled DEM from two fitting windows: the
// user's radius and a wide one of 25 ("LW").
void write_curvature_rasters(const QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  qel_notice_stream() << "I am printing curvature rasters for you. These are not filtered!" << std::endl;
  const struct
  {
      float radius;
      const char* suffix;
  } windows[] = {{parameters.get(keys::surface_fitting_radius), "_tan_curv"}, {25.0f, "_tan_curv_LW"}};
  for (const auto& window : windows)
    tangential_curvature(terrain.DEM, window.radius)
        .write_raster(parameters.output_prefix() + window.suffix, parameters.DEMReadExtension);
}

bool reads_unfilled_dem(const QelRunParameters& parameters)
{
  return any_switched_on(parameters, {keys::print_wiener_channels, keys::print_perona_malik_channels,
                                      keys::print_wiener_filtered_raster, keys::print_curvature});
}

// Processor seconds since `start`, as the end line reports them.
float processor_seconds_since(std::clock_t start)
{
  const float ticks = static_cast<float>(std::clock() - start);
  return ticks / static_cast<float>(CLOCKS_PER_SEC);
}

void print_end_line(std::clock_t start)
{
  qel_notice_stream() << "DONE! Have fun with your channels! Time taken (secs): " << processor_seconds_since(start)
                      << std::endl;
}

int channel_extraction_main(int argc, char* argv[])
{
  const std::clock_t start = std::clock();

  QelProgramStartup startup(channel_extraction_identity(), channel_extraction_parameters());
  QelLoadedDem loaded = startup.start(argc, argv);
  const QelRunParameters& parameters = startup.parameters();
  // The DEM is held once, here; the loaded copy would share its grid.
  QelRaster dem = loaded.DEM;
  loaded.DEM = QelRaster();
  qel_set_run_step("filling the DEM");
  QelRaster filled_surface = startup.condition_surface(dem);
  qel_set_run_step("writing the filled DEM and the hillshade");
  startup.write_fill_and_hillshade(dem, filled_surface);
  // Only the steps below read the unfilled DEM again; without them its grid is
  // released before the flow is routed.
  if (!reads_unfilled_dem(parameters))
    dem = QelRaster();
  qel_set_run_step("routing flow over the filled DEM");
  QelConditionedTerrain terrain(loaded.Header, dem, filled_surface, parameters.BoundaryConditions);
  // From here the terrain holds the only copy of each grid, so that a step
  // can release one after its last reader.
  dem = QelRaster();
  filled_surface = QelRaster();

  qel_run_step(true, "computing the drainage-area rasters", write_drainage_area_rasters, terrain, parameters);
  qel_run_step(true, "reading the channel-heads file", channels_from_channel_heads_file, terrain, parameters);
  qel_run_step(parameters.get(keys::print_area_threshold_channels), "extracting the area-threshold channels",
               area_threshold_channels, terrain, parameters);
  qel_run_step(parameters.get(keys::print_dreich_channels), "extracting the dreich channels", dreich_channels, terrain,
               parameters);
  qel_run_step(parameters.get(keys::print_pelletier_channels), "extracting the Pelletier channels", pelletier_channels,
               terrain, parameters);
  qel_run_step(parameters.get(keys::print_wiener_channels), "extracting the Wiener channels", wiener_channels,
               terrain, parameters);
  qel_run_step(parameters.get(keys::print_perona_malik_channels), "extracting the Perona-Malik channels",
               perona_malik_channels, terrain, parameters);
  qel_run_step(parameters.get(keys::print_wiener_filtered_raster), "writing the Wiener-filtered DEM",
               write_wiener_filtered_dem, terrain, parameters);
  qel_run_step(parameters.get(keys::print_curvature), "writing the curvature rasters", write_curvature_rasters,
               terrain, parameters);

  print_end_line(start);
  return 0;
}
}  // namespace

int main(int argc, char* argv[])
{
  return QelProgramStartup::run_guarded(channel_extraction_main, argc, argv);
}
