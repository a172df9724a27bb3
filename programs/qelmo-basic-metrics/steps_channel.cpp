// The tools on one fixed channel: centring, imposing, and preparing one from
// bare x and y data.
#include "steps.hpp"

#include <initializer_list>
#include <string>

#include "landforms/QelRasterMaker.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelReport.hpp"

namespace basic_metrics
{
// ---------------------------------------------------------------------------
// Single-channel tools
// ---------------------------------------------------------------------------

namespace
{
const char* const kFixedChannel = "fixed channel (fixed_channel_csv_name)";

// Stops, naming the file and its header, unless the channel table has the
// column each key names.
void require_channel_columns(const QelSpatialCSVReader& channel, std::initializer_list<QelStringKey> column_keys,
                             const MetricsRun& run)
{
  for (const QelStringKey& key : column_keys)
    channel.require_column(run.column(key), kFixedChannel, key.name());
}
}  // namespace

// The fixed channel's points moved to cell centres, gaps filled between them,
// and centred again.
void centre_and_interpolate_channel(const MetricsRun& run, const QelRaster& dem)
{
  const QelRunParameters& p = run.Parameters;
  qel_notice_stream() << "I am going to centre your channel nodes on the corresponding raster pixel and interpolate "
                         "across any gaps."
                      << std::endl
                      << "This will overprint your existing XY coordinates in the channel csv file. I am assuming "
                         "your channel and DEM are in UTM."
                      << std::endl;
  qel_warning_stream() << "WARNING: Make sure your channel data is sorted by flow distance, or your final channel will "
                          "look like a pretzel."
                       << std::endl;
  // Opened under its name alone, as the table is printed back under it.
  const std::string channel_name =
      run.table_name(keys::fixed_channel_csv_name, keys::centre_and_interpolate_channel_coordinates, false);
  const std::string x_column = run.column(keys::X_column_name);
  const std::string y_column = run.column(keys::Y_column_name);
  QelSpatialCSVReader channel = run.points_table(channel_name);
  require_channel_columns(channel, {keys::X_column_name, keys::Y_column_name, keys::single_channel_fd_string}, run);
  // Shares the DEM's grid: the table's tools take the raster as a mutable
  // reference.
  QelRaster grid = QelRaster::sharing(dem);
  channel.centre_XY_by_row_col(grid, x_column, y_column);
  const std::string centred = p.WritePath + "centred_" + channel_name;
  channel.print_data_to_csv(centred);
  qel_notice_stream() << "I have saved your file as " << centred << std::endl;
  channel.interpolate_across_gap(grid, x_column, y_column, run.column(keys::single_channel_fd_string));
  qel_notice_stream() << "I have interpolated, let's centre the coordinates again." << std::endl;
  channel.centre_XY_by_row_col(grid, x_column, y_column);
  const std::string interpolated = p.WritePath + "interpolated_" + channel_name;
  channel.print_data_to_csv(interpolated);
  qel_notice_stream() << "I have saved your file as " << interpolated << ". Good night." << std::endl;
}

// The fixed channel's elevations, lowered by single_channel_drop, imposed on
// a copy of the DEM.
void impose_single_channel(const MetricsRun& run, const QelRaster& dem)
{
  const QelRunParameters& p = run.Parameters;
  qel_notice_stream() << "I am going to impose a channel on your DEM." << std::endl
                      << "This will overwrite these pixels. It also fills nodata." << std::endl;
  const std::string channel_name = run.table_name(keys::fixed_channel_csv_name, keys::impose_single_channel);
  const std::string elevation_column = run.column(keys::single_channel_elev_string);
  qel_notice_stream() << "I am reading points from the file: " << channel_name << std::endl;
  QelSpatialCSVReader channel = run.points_table(run.read_path() + channel_name);
  channel.print_data_map_keys_to_screen();
  require_channel_columns(channel, {keys::single_channel_elev_string}, run);
  if (run.on(keys::force_single_channel_slope))
    require_channel_columns(channel, {keys::single_channel_fd_string}, run);
  if (run.on(keys::buffer_single_channel) && run.on(keys::use_XY_for_buffer))
  {
    // The buffer by X and Y reads those two columns whatever the column keys say.
    channel.require_column("X", kFixedChannel);
    channel.require_column("Y", kFixedChannel);
  }
  const float drop = p.get(keys::single_channel_drop);
  qel_notice_stream() << "Subtracting " << drop << " m elevation from the single channel" << std::endl;
  channel.data_column_add_float(elevation_column, -drop);
  const float min_slope = p.get(keys::min_slope_for_fill);
  if (run.on(keys::force_single_channel_slope))
    channel.enforce_slope(run.column(keys::single_channel_fd_string), elevation_column, min_slope);

  // The maker assigns the DEM to itself, which copies the grid.
  QelRasterMaker maker(dem);
  if (run.on(keys::buffer_single_channel) && run.on(keys::use_XY_for_buffer))
  {
    qel_notice_stream() << "I am going to impose and buffer the single channel using XY coordinates." << std::endl;
    maker.impose_channels_with_buffer_use_XY(channel, 2 * min_slope, elevation_column);
  }
  else if (run.on(keys::buffer_single_channel))
  {
    qel_notice_stream() << "I am going to impose and buffer the single channel using lat-long coordinates."
                        << std::endl;
    maker.impose_channels_with_buffer(channel, 2 * min_slope, elevation_column);
  }
  else
  {
    qel_notice_stream() << "I am going to impose the single channel using lat-long coordinates, without buffering."
                        << std::endl;
    maker.impose_channels(channel, elevation_column);
  }
  const QelRaster imposed = maker.return_as_raster();
  qel_notice_stream() << "Let me print the fill raster for you." << std::endl;
  run.write(imposed, "_imposed_channels");
}

// A fixed-channel table from bare x and y data: centred, with the flow
// distances of the DEM with the channel imposed, and gap-filled.
AfterStep prepare_single_channel_from_xy(const MetricsRun& run, const QelRaster& dem)
{
  const QelRunParameters& p = run.Parameters;
  qel_notice_stream() << "I am preparing a fixed channel based only on xy data and elevation." << std::endl;
  const std::string channel_name =
      run.table_name(keys::fixed_channel_csv_name, keys::prepare_single_channel_from_xy, false);
  const std::string x_column = run.column(keys::X_column_name);
  const std::string y_column = run.column(keys::Y_column_name);
  const std::string elevation_column = run.column(keys::single_channel_elev_string);
  const std::string distance_column = run.column(keys::single_channel_fd_string);
  QelSpatialCSVReader channel = run.points_table(channel_name);
  require_channel_columns(channel, {keys::X_column_name, keys::Y_column_name, keys::single_channel_elev_string},
                          run);
  channel.add_placeholder_latitude_and_longitude();
  // Shares the DEM's grid: the table's tools take the raster as a mutable
  // reference.
  QelRaster grid = QelRaster::sharing(dem);
  channel.centre_XY_by_row_col(grid, x_column, y_column);
  const float drop = p.get(keys::single_channel_drop);
  qel_notice_stream() << "Subtracting " << drop << " m elevation from the single channel" << std::endl;
  channel.data_column_add_float(elevation_column, -drop);

  // The maker assigns the DEM to itself, which copies the grid.
  QelRasterMaker maker(dem);
  // Placed by the centred x and y: the channel needs no latitude.
  maker.impose_channels_at_XY(channel, elevation_column, x_column, y_column);
  QelFlowInfo flow = run.cut_surface_fill_rule().fill_and_route(maker.return_as_raster());
  QelRaster flow_distance = flow.distance_from_outlet();
  channel.burn_raster_data_to_csv_at_XY(flow_distance, distance_column, x_column, y_column);
  channel.data_column_add_float(elevation_column, drop);

  channel.print_data_to_csv(p.WritePath + "centred_" + channel_name);
  channel.interpolate_across_gap(grid, x_column, y_column, distance_column);
  qel_notice_stream() << "I have interpolated, let's centre the coordinates again." << std::endl;
  channel.centre_XY_by_row_col(grid, x_column, y_column);
  channel.print_data_to_csv(p.WritePath + "interpolated_" + channel_name);
  qel_notice_stream() << "I am all finished prepping some x,y data to serve as a baselevel channel." << std::endl
                      << "I now need to exit because I did some raster manipulation that would mess up any other "
                         "analysis."
                      << std::endl
                      << "This is a tough computation and I think you should treat yourself to some chocolate."
                      << std::endl;
  return AfterStep::EndRun;
}
}  // namespace basic_metrics
