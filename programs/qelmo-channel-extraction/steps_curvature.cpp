// The channel-head methods that read the form of the land surface: heads at
// the ends of the skeleton of a curvature-selected channel mask (dreich,
// Wiener, Perona-Malik), heads at curvature thresholds on a Wiener-filtered
// surface (Pelletier), and the filtered DEM and curvature rasters.
#include "steps.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <utility>

#include "app/QelFillAndRoute.hpp"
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
// (prefix + "_" + token + "_qq.txt"), as its other outputs are. A method
// left without heads names the keys that decided them and stops, saying
// which step kept none.
std::vector<int> skeleton_channel_heads(const QelConditionedTerrain& terrain, const QelRunParameters& parameters,
                                        QelCurvatureFilter filter, const SkeletonMessages& messages,
                                        const std::string& token, const std::string& method)
{
  const QelSkeletonSettings settings{filter, parameters.get(keys::pruning_drainage_area),
                                     parameters.get(keys::surface_fitting_radius),
                                     parameters.get(keys::connected_components_threshold),
                                     parameters.output_prefix() + "_" + token + "_qq.txt"};
  QelSkeletonCounts counts;
  const std::vector<int> heads =
      qel_skeleton_channel_heads(terrain.FilledSurface, terrain.FlowInfo, settings, messages.Steps, &counts);
  qel_notice_stream() << messages.Processed << std::endl;
  name_keys_if_no_heads(heads, parameters, {keys::pruning_drainage_area, keys::connected_components_threshold});
  qel_require_skeleton_heads(heads, method, counts, parameters);
  const std::vector<int> kept = qel_without_single_pixel_channels(terrain.FlowInfo, heads);
  qel_require_heads_beside_single_pixel_channels(kept, heads.size(), method);
  return kept;
}

// The unfilled DEM on the grid of the flow routing.
QelRaster dem_on_flow_grid(const QelConditionedTerrain& terrain)
{
  return qel_on_flow_grid(terrain.DEM, terrain.FilledSurface);
}

// The Wiener and Perona-Malik methods: skeleton heads, then the output block
// with the unfilled DEM in the extended table.
void filtered_curvature_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters,
                                 QelCurvatureFilter filter, const std::string& token, const std::string& method_name)
{
  const std::vector<int> sources =
      skeleton_channel_heads(terrain, parameters, filter, kFilteredMethodMessages, token, method_name);
  const QelJunctionNetwork network(sources, terrain.FlowInfo);
  const QelRaster table_elevation = dem_on_flow_grid(terrain);
  MethodNetwork method{token, terrain.FlowInfo, sources, network, table_elevation, nullptr};
  write_method_outputs(method, terrain.FilledSurface, parameters);
}

// The heads the chi profiles of the dreich method gave, from `skeleton_heads`
// heads of the skeleton; with none the run stops, naming the keys of the
// profiles.
void require_dreich_heads(const std::vector<int>& heads, std::size_t skeleton_heads, int minimum_segment_length,
                          const QelRunParameters& parameters)
{
  if (!heads.empty())
    return;
  const std::vector<QelKeyName> deciding = {keys::number_of_junctions_dreich, keys::m_over_n, keys::A_0};
  name_keys_if_no_heads(heads, parameters, deciding);
  std::string junctions, m_over_n, A_0;
  parameters.value_text(keys::number_of_junctions_dreich, junctions);
  parameters.value_text(keys::m_over_n, m_over_n);
  parameters.value_text(keys::A_0, A_0);
  qel_stop_without_channel_heads(
      "The dreich method found no channel head: no chi-elevation profile of its " +
      qel_counted(static_cast<long long>(skeleton_heads), "skeleton head", "skeleton heads") +
      " (each from the head down to " + keys::number_of_junctions_dreich.name() + ": " + junctions +
      " junctions below it, with m_over_n: " + m_over_n +
      " and A_0: " + A_0 + ") breaks off the edge of the data with at least " +
      std::to_string(minimum_segment_length) + " nodes on each side of the break. A larger " +
      keys::number_of_junctions_dreich.name() + " makes the profiles longer.");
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
      skeleton_channel_heads(terrain, parameters, QelCurvatureFilter::Wiener, kDreichMessages, "D", "dreich");

  // The chi fit needs at least this many nodes on each side of the break.
  const int minimum_segment_length = 10;
  const QelJunctionNetwork skeleton_network(skeleton_heads, terrain.FlowInfo);
  const std::vector<int> heads = skeleton_network.GetChannelHeadsChiMethodFromSources(
      skeleton_heads, minimum_segment_length, parameters.get(keys::A_0), parameters.get(keys::m_over_n),
      terrain.FlowInfo, flow_distance, terrain.FilledSurface, parameters.get(keys::number_of_junctions_dreich));
  require_dreich_heads(heads, skeleton_heads.size(), minimum_segment_length, parameters);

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
// the minimum area; the others are false positives. `most_area` is the most
// any of their links drains there (m^2; -1 when no head has a link).
std::vector<int> heads_with_enough_drainage_area(const std::vector<int>& heads, const QelFlowInfo& flow_info,
                                                 float minimum_drainage_area, float& most_area)
{
  const QelJunctionNetwork head_network(heads, flow_info);
  const std::vector<int>& contributing = flow_info.get_NContributingNodes();
  std::vector<int> kept;
  most_area = -1;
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
    const float area = flow_info.area_of_cells(contributing[static_cast<std::size_t>(link_bottom)]);
    most_area = std::max(most_area, area);
    if (area >= minimum_drainage_area)
      kept.push_back(head);
  }
  qel_notice_stream() << "\t...removed " << heads.size() - kept.size() << " nodes out of " << heads.size()
                      << std::endl;
  return kept;
}

// The rows and columns of the Wiener-filtered surface that the Pelletier
// method leaves out at each edge, where the filter leaves edge effects.
const int kPelletierBorder = 100;
// The contributing cells of the sources of the network on which the
// Pelletier method finds its heads.
const int kPelletierSourceCells = 250;

// The Wiener-filtered surface without its outer 100 cells. The spectral
// raster and its spectra are released on return.
QelRaster bordered_wiener_surface(const QelRaster& filled_surface)
{
  QelRasterSpectral spectral(filled_surface);
  qel_notice_stream() << "I am running a Wiener filter" << std::endl;
  return spectral.fftw2D_wiener().border_with_nodata(kPelletierBorder, 0);
}

// The sources of the network the Pelletier heads are found on; with none
// the run stops: no key sets the border or the sources' cells, so the DEM
// is too small.
std::vector<int> pelletier_network_sources(const QelFlowInfo& filtered_flow, const QelRaster& filled_surface)
{
  QelIndexRaster contributing = filtered_flow.write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources = filtered_flow.get_sources_index_threshold(contributing, kPelletierSourceCells);
  if (!sources.empty())
    return sources;
  const std::vector<int>& cells = filtered_flow.get_NContributingNodes();
  const int most = cells.empty() ? 0 : *std::max_element(cells.begin(), cells.end());
  const int rows = filled_surface.get_NRows(), cols = filled_surface.get_NCols();
  const auto inside = [](int side) { return std::to_string(std::max(0, side - 2 * kPelletierBorder)); };
  const std::string border = std::to_string(kPelletierBorder), source_cells = std::to_string(kPelletierSourceCells);
  qel_stop_without_channel_heads(
      "The Pelletier method found no channel: it finds its heads on a channel network of sources where " +
      source_cells + " cells drain, on the Wiener-filtered DEM without its outer " + border +
      " rows and columns, and no cell there drains " + source_cells + " cells: the most is " + std::to_string(most) +
      " (of the " + std::to_string(rows) + " x " + std::to_string(cols) + " cells of the DEM, " + inside(rows) +
      " x " + inside(cols) + " lie inside that border). No key sets these numbers: the method needs a DEM with a "
      "basin of " + source_cells + " cells more than " + border + " cells from its edges.");
}

// The largest tangential curvature (the first grid) of the cells whose
// curvature over the wide window (the second) is positive; false when there
// is none.
bool largest_convergent_curvature(const TNT::Array2D<float>& curvature, const TNT::Array2D<float>& wide_curvature,
                                  float nodata, float& largest)
{
  bool found = false;
  for (int row = 0; row < curvature.dim1(); ++row)
    for (int col = 0; col < curvature.dim2(); ++col)
      if (wide_curvature[row][col] > 0.0f && curvature[row][col] != nodata &&
          (!found || curvature[row][col] > largest))
      {
        largest = curvature[row][col];
        found = true;
      }
  return found;
}

// The stop of a Pelletier run whose curvature threshold left no head.
[[noreturn]] void stop_without_pelletier_candidates(const TNT::Array2D<float>& curvature,
                                                    const TNT::Array2D<float>& wide_curvature, float nodata,
                                                    float wide_radius, const QelRunParameters& parameters)
{
  std::string threshold, radius;
  parameters.value_text(keys::curvature_threshold, threshold);
  parameters.value_text(keys::surface_fitting_radius, radius);
  const std::string wide = qel_format_general(wide_radius, 6) + " m";
  float largest = 0;
  if (!largest_convergent_curvature(curvature, wide_curvature, nodata, largest))
    qel_stop_without_channel_heads(
        "The Pelletier method found no channel head: no cell of the Wiener-filtered DEM has a positive tangential "
        "curvature over " + wide + ", which a channel head needs; no key sets that window.");
  const std::string figure = qel_format_shortest(largest);
  const std::string start =
      "The Pelletier method found no channel head: of the cells of the Wiener-filtered DEM whose tangential "
      "curvature over " + wide + " is positive, none has a tangential curvature (fitted within "
      "surface_fitting_radius: " + radius + " m) above curvature_threshold: " + threshold + " (1/m): the largest is " +
      figure + ".";
  if (largest <= 0)
    qel_stop_without_channel_heads(start + " curvature_threshold is at least 0, so no value of it gives a head on "
                                           "this DEM.");
  qel_stop_without_channel_heads(start + " Set curvature_threshold below " + figure + " to get a channel head.");
}

// The stop of a Pelletier run whose area filter kept none of `heads` heads.
[[noreturn]] void stop_without_pelletier_heads(std::size_t heads, float most_area, double cell_size,
                                               const QelRunParameters& parameters)
{
  std::string minimum;
  parameters.value_text(keys::minimum_drainage_area, minimum);
  const std::string start = "The Pelletier method kept no channel head: ";
  if (most_area < 0)
    qel_stop_without_channel_heads(start + "none of its " + qel_counted(static_cast<long long>(heads), "head", "heads") +
                                   " is a junction of the network grown from them.");
  const std::string most = qel_format_shortest(most_area);
  const long long cells = std::llround(static_cast<double>(most_area) / qel_cell_area(cell_size));
  qel_stop_without_channel_heads(start + (heads == 1 ? std::string("its one head drains")
                                                    : "each of its " + std::to_string(heads) + " heads drains") +
                                 " less than minimum_drainage_area: " + minimum +
                                 " m^2 at the foot of its first channel link: the most is " + most + " m^2 (" +
                                 std::to_string(cells) + " cells). Set minimum_drainage_area to at most " + most +
                                 " to keep a channel head.");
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
  const QelFlowInfo filtered_flow =
      QelFillAndRoute::create(parameters).of_derived_surface().fill_and_route(filtered);
  const QelRaster flow_distance = filtered_flow.distance_from_outlet();

  // Sources of 250 contributing nodes give the network the heads are found on.
  const QelJunctionNetwork threshold_network(pelletier_network_sources(filtered_flow, terrain.FilledSurface),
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

  const std::vector<QelKeyName> deciding = {keys::curvature_threshold, keys::minimum_drainage_area,
                                            keys::surface_fitting_radius};
  if (heads.empty())
  {
    name_keys_if_no_heads(heads, parameters, deciding);
    stop_without_pelletier_candidates(curvature_grid, wide_curvature_grid,
                                      static_cast<float>(curvature.get_NoDataValue()), wide_radius, parameters);
  }

  qel_notice_stream() << "\tFiltering out false positives..." << std::endl;
  float most_area = 0;
  const std::vector<int> kept =
      heads_with_enough_drainage_area(heads, filtered_flow, parameters.get(keys::minimum_drainage_area), most_area);

  qel_notice_stream() << "Making a channel network from the filtered channel heads." << std::endl;
  name_keys_if_no_heads(kept, parameters, deciding);
  if (kept.empty())
    stop_without_pelletier_heads(heads.size(), most_area, filtered_flow.get_DataResolution(), parameters);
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
  filtered_curvature_channels(terrain, parameters, QelCurvatureFilter::Wiener, "W", "Wiener");
}

void perona_malik_channels(const QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  qel_notice_stream() << "I am calculating channels using a QQ threshold algorithm (see the documentation)."
                      << std::endl
                      << "and a Perona-Malik filter similar to GeoNet (Orvenzi et al, 2010): " << std::endl
                      << "(the Perona-Malik channel method listed in the documentation)" << std::endl;
  filtered_curvature_channels(terrain, parameters, QelCurvatureFilter::PeronaMalik, "PM", "Perona-Malik");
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
