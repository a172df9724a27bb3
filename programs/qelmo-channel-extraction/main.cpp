// qelmo-channel-extraction: channel heads and channel networks of a DEM, by a
// contributing-area threshold, from a channel-heads file, and by methods that
// read the form of the land surface; with drainage-area, stream-order, source
// and junction outputs.
//
// Every output is named output prefix (write path + write fname) + a suffix.
// Each channel-head method ends with the same block of outputs under its own
// token ("AT", "D", "P", "W", "PM").
#include "parameters.hpp"
#include "steps.hpp"

#include <ctime>

#include "app/QelProgramStartup.hpp"
#include "app/QelRunParameters.hpp"
#include "app/QelSharedSteps.hpp"
#include "keys.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
namespace keys = channel_extraction_keys;
using namespace channel_extraction;

bool reads_unfilled_dem(const QelRunParameters& parameters)
{
  return any_switched_on(parameters, {keys::print_wiener_channels, keys::print_perona_malik_channels,
                                      keys::print_wiener_filtered_raster, keys::print_curvature});
}

// Whether a step after the filled DEM's files is switched on. Without one
// the run ends there: no flow is routed for a run that only fills.
bool steps_follow_the_fill(const QelRunParameters& parameters)
{
  return parameters.channel_heads_file_is_set() ||
         any_switched_on(parameters, {keys::print_dinf_drainage_area_raster, keys::print_d8_drainage_area_raster,
                                      keys::print_QuinnMD_drainage_area_raster,
                                      keys::print_FreemanMD_drainage_area_raster, keys::print_MD_drainage_area_raster,
                                      keys::print_area_threshold_channels, keys::print_dreich_channels,
                                      keys::print_pelletier_channels}) ||
         reads_unfilled_dem(parameters);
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

  QelStartupVariations variations;
  variations.LatitudeNeeds = qel_channel_heads_latitude_need;
  QelProgramStartup startup(channel_extraction_identity(), channel_extraction_parameters(), variations);
  startup.read_settings(argc, argv);
  const QelRunParameters& parameters = startup.parameters();
  qel_set_run_step("reading the DEM");
  const QelRasterInfo dem_header = startup.read_dem_header();
  QelRaster dem = startup.load_dem();
  startup.stop_if_only_checking_parameters();
  qel_set_run_step("filling the DEM");
  const QelFillAndRoute fill_rule = QelFillAndRoute::create(parameters);
  QelRaster filled_surface = fill_rule.condition(dem);
  qel_set_run_step("writing the filled DEM and the hillshade");
  startup.write_fill_and_hillshade(dem, filled_surface);
  if (!steps_follow_the_fill(parameters))
  {
    // The line every run prints here.
    print_channel_heads_file(parameters);
    print_end_line(start);
    return 0;
  }
  // Only the steps below read the unfilled DEM again; without them its grid is
  // released before the flow is routed.
  if (!reads_unfilled_dem(parameters))
    dem = QelRaster();
  qel_set_run_step("routing flow over the filled DEM");
  QelConditionedTerrain terrain(dem_header, dem, filled_surface, fill_rule);
  // From here the terrain holds the only copy of each grid, so that a step
  // can release one after its last reader.
  dem = QelRaster();
  filled_surface = QelRaster();

  qel_run_step(true, "computing the drainage-area rasters", write_drainage_area_rasters, terrain, parameters);
  qel_run_step(true, "reading the channel-heads file", channels_from_channel_heads_file, terrain, parameters);
  qel_run_step(parameters.get(keys::print_area_threshold_channels), "extracting the area-threshold channels",
               area_threshold_channels, terrain.FlowInfo, terrain.FilledSurface, parameters);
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
