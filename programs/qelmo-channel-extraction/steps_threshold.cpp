// The output block every channel-head method ends with, the drainage-area
// rasters, the network of a channel-heads file and the channels of a
// contributing-area threshold.
#include "steps.hpp"

#include <string>
#include <vector>

#include "app/QelProgramOutputs.hpp"
#include "app/QelSharedSteps.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelReport.hpp"

namespace channel_extraction
{
namespace keys = channel_extraction_keys;

bool any_switched_on(const QelRunParameters& parameters,
                     std::initializer_list<std::reference_wrapper<const QelBoolKey>> switches)
{
  for (const QelBoolKey& key : switches)
    if (parameters.get(key))
      return true;
  return false;
}

// ===========================================================================
// The output block of a channel-head method
// ===========================================================================

void write_method_outputs(const MethodNetwork& method, const QelRaster& filled_surface,
                          const QelRunParameters& parameters)
{
  const std::string stem = parameters.output_prefix() + "_" + method.Token;
  const std::string& raster_extension = parameters.DEMReadExtension;
  const bool geojson_copies = parameters.get(keys::convert_csv_to_geojson);

  if (parameters.get(keys::print_sources_to_csv))
  {
    method.FlowInfo.print_vector_of_nodeindices_to_csv_file_with_latlong(method.Sources,
                                                                         stem + "sources.csv");
    if (geojson_copies)
      qel_write_geojson_copy(method.FlowInfo.grid_header(), stem + "sources.csv", stem + "sources.geojson");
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
    terrain.FlowInfo.write_drainage_area_raster(prefix + "_d8_area", extension);
  if (parameters.get(keys::print_QuinnMD_drainage_area_raster))
    filled.QuinnMDFlow().write_raster(prefix + "_QMD_area", extension);
  if (parameters.get(keys::print_FreemanMD_drainage_area_raster))
    filled.FreemanMDFlow().write_raster(prefix + "_FMD_area", extension);
  if (parameters.get(keys::print_MD_drainage_area_raster))
    filled.M2DFlow().write_raster(prefix + "_MD_area", extension);
}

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

void print_channel_heads_file(const QelRunParameters& parameters)
{
  qel_notice_stream() << "\n\nThe channel heads file is " << parameters.CHeadsFile << std::endl;
}

// The network grown from the channel heads of a point table (for example the
// sources table of an earlier run). Only its stream-order raster and its
// channel-network table are written.
void channels_from_channel_heads_file(const QelConditionedTerrain& terrain, const QelRunParameters& parameters)
{
  print_channel_heads_file(parameters);
  if (!parameters.channel_heads_file_is_set())
    return;

  const std::string heads_file = parameters.ReadPath + qel_with_csv_extension(parameters.CHeadsFile);
  qel_notice_stream() << "Loading channel heads from the file: " << heads_file << std::endl
                      << "The channel heads file *MUST* have a csv extension or this will crash!!" << std::endl;
  QelRasterInfo filled_header(terrain.FilledSurface);
  const std::vector<int> sources =
      qel_read_channel_heads(filled_header, heads_file, terrain.FlowInfo);
  qel_notice_stream() << "\t Got sources!" << std::endl;

  const QelJunctionNetwork network(sources, terrain.FlowInfo);
  const std::string stem = parameters.output_prefix() + "_FromCHF";
  qel_write_network_rasters(network, stem, parameters);
  if (parameters.get(keys::print_channels_to_csv))
    qel_write_channel_network_table(network, terrain.FlowInfo, stem + "_CN", terrain.FilledSurface, parameters);
}

namespace
{
// Sources where the contributing cells (each counting itself) first reach the
// threshold, read from the network's counts without a grid of them.
std::vector<int> area_threshold_sources(const QelFlowInfo& flow_info, const QelRunParameters& parameters)
{
  return flow_info.get_sources_index_threshold(parameters.get(keys::threshold_contributing_pixels));
}

// Whether a step after the area-threshold channels reads the filled surface.
bool later_steps_read_filled_surface(const QelRunParameters& parameters)
{
  return any_switched_on(parameters, {keys::print_dreich_channels, keys::print_pelletier_channels,
                                      keys::print_wiener_channels, keys::print_perona_malik_channels});
}
}  // namespace

void area_threshold_channels(const QelFlowInfo& flow, QelRaster& filled_surface, const QelRunParameters& parameters)
{
  qel_notice_stream() << "I am calculating channels using an area threshold." << std::endl
                      << "Only use this if you aren't that bothered about where the channel heads actually are!"
                      << std::endl;
  const std::vector<int> sources = area_threshold_sources(flow, parameters);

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
      channel_elevations = QelFlowPathValues(flow, sources, filled_surface);
    filled_surface = QelRaster();
  }
  qel_require_threshold_sources(sources, flow, parameters, keys::threshold_contributing_pixels);
  const QelJunctionNetwork network(sources, flow);

  MethodNetwork method{"AT", flow, sources, network, filled_surface, nullptr,
                       release_filled_surface ? &channel_elevations : nullptr};
  write_method_outputs(method, filled_surface, parameters);
}
}  // namespace channel_extraction
