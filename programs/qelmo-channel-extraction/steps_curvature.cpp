// The channel-head methods that read the form of the land surface: heads at
// the ends of the skeleton of a curvature-selected channel mask (dreich,
// Wiener, Perona-Malik), heads at curvature thresholds on a Wiener-filtered
// surface (Pelletier), and the filtered DEM and curvature rasters.
#include "steps.hpp"

#include <string>
#include <vector>
#include <utility>

#include "app/QelSharedSteps.hpp"
#include "network/QelSkeletonChannelHeads.hpp"
#include "spectral/QelRasterSpectral.hpp"
#include "toolbox/QelReport.hpp"

namespace channel_extraction
{
namespace keys = channel_extraction_keys;

namespace
{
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
}  // namespace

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
  name_keys_if_no_heads(skeleton_heads, parameters,
                        {keys::pruning_drainage_area, keys::connected_components_threshold});
  const QelJunctionNetwork skeleton_network(skeleton_heads, terrain.FlowInfo);
  const std::vector<int> heads = skeleton_network.GetChannelHeadsChiMethodFromSources(
      skeleton_heads, minimum_segment_length, parameters.get(keys::A_0), parameters.get(keys::m_over_n),
      terrain.FlowInfo, flow_distance, terrain.FilledSurface, parameters.get(keys::number_of_junctions_dreich));

  const QelJunctionNetwork network(heads, terrain.FlowInfo);
  MethodNetwork method{"D", terrain.FlowInfo, heads, network, terrain.FilledSurface, &flow_distance};
  write_method_outputs(method, terrain.FilledSurface, parameters);
}

namespace
{
// Tangential curvature of `surface` in a window of `radius`. Of the eight
// surface metrics (elevation, slope, aspect, curvature, planform, profile and
// tangential curvature, classification) only this one is computed.
QelRaster tangential_curvature(const QelRaster& surface, float radius)
{
  const int tangential = 6;
  const std::vector<int> selection = {0, 0, 0, 0, 0, 0, 1, 0};
  return std::move(surface.calculate_polyfit_surface_metrics(radius, selection)[tangential]);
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
}  // namespace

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
  name_keys_if_no_heads(kept, parameters,
                        {keys::curvature_threshold, keys::minimum_drainage_area, keys::surface_fitting_radius});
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
}  // namespace channel_extraction
