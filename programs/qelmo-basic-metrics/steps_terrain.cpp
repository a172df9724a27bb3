// The one-shot tools on the DEM, nodata punching, the valley tools,
// nearest-to-nodata rasters, relief, burning and the hillshade.
#include "steps.hpp"
#include "toolbox/QelReport.hpp"

#include <string>
#include <vector>

namespace basic_metrics
{
// Turns a DEM into derived surfaces, writing each result through the run object, which also
// supplies the settings. The longest path is valley_tools: distances and values from around a
// punched area become a bank surface, then a drained trough, then a DEM with that trough laid in,
// and on request a centreline. It reads back the file punch_nodata writes when that switch is on,
// so the punching has to come first. The DEM itself changes only in the function below, where
// pixel replacement takes precedence over an elevation change, an elevation change of exactly 0
// means none, and either edit tells the caller to end the run.
AfterStep edit_dem_and_end_run(const MetricsRun& run, QelRaster& dem)
{
  if (run.on(keys::replace_pixels))
  {
    dem.replace_pixels(run.read_path() + run.text(keys::pixels_to_replace_file));
    run.write(dem, "_pixels_replaced");
    qel_notice_stream() << "I replaced some pixels in your DEM and am now exiting" << std::endl;
    return AfterStep::EndRun;
  }
  const float elevation_change = run.Parameters.get(keys::elevation_change);
  if (elevation_change != 0.0f)
  {
    dem.AdjustElevation(elevation_change);
    qel_notice_stream() << "Adjusted the elevation of your raster by " << elevation_change << std::endl;
    run.write(dem, "_elevadjusted");
    qel_notice_stream() << "I adjusted the elevations of your raster and printed the new raster." << std::endl
                        << "It has the extension _elevadjusted" << std::endl
                        << "I am now exiting." << std::endl;
    return AfterStep::EndRun;
  }
  return AfterStep::GoOn;
}

// The trimmed raster goes to its file only; dem is const here, so later steps carry on with the
// untrimmed grid.
void write_trimmed_dem(const MetricsRun& run, const QelRaster& dem)
{
  if (!run.on(keys::print_trimmed_raster))
    return;
  qel_notice_stream() << "Let me trim that raster for you." << std::endl;
  run.write(dem.RasterTrimmerPadded(run.Parameters.get(keys::trimming_buffer_pixels)), "_TRIM");
}

// ---------------------------------------------------------------------------
// Nodata punching and the valley tools
// ---------------------------------------------------------------------------

void punch_nodata(const MetricsRun& run, const QelRaster& dem)
{
  const QelRunParameters& p = run.Parameters;
  // The second argument spells out the setting that calls for this raster, built from the key's
  // own name so that the two cannot drift apart.
  const std::string punch_name = p.raster_path_of(keys::punch_raster_prefix, keys::punch_nodata.name() + ": true");
  // Chooses which side of the threshold is lost. With a threshold of 10, true removes a cell whose
  // punching value is 8 and keeps one at 12; false does the reverse.
  const bool below = run.on(keys::belowthresholdisnodata);
  const float threshold = p.get(keys::punch_threshold);
  qel_notice_stream() << "I am going to punch out some nodata. " << std::endl
                      << "The name of the raster I will use to punch out the nodata is " << punch_name << "."
                      << run.extension() << std::endl
                      << "I will change to nodata any pixels in your raster that have a value in the punching raster"
                      << (below ? " below " : " above ") << " the threshold " << threshold << std::endl;
  const QelRaster punching(punch_name, run.extension(), run.Parameters.RasterReading);
  const QelRaster punched = dem.mask_to_nodata_using_threshold_using_other_raster(threshold, below, punching);
  qel_notice_stream() << "The punched raster is: " << run.prefix() + "_Punched" << std::endl;
  // valley_tools opens this file again by the same suffix when punch_nodata is on, so a change of
  // suffix has to be made in both places.
  run.write(punched, "_Punched");
}

// The lowest data value of `values` within the bank window of each cell.
QelRaster lowest_bank_elevation(const QelRaster& values, const QelRunParameters& p)
{
  const int circular_window = 1;
  return values.neighbourhood_statistics_local_min_max(p.get(keys::minimum_bank_elevation_window_radius),
                                                       circular_window, false);
}

void write_dem_hillshade(const MetricsRun& run, const QelRaster& dem) { write_hillshade_of(run, dem, "_hs"); }

// The trough surface: the lowest banks, cut down by the distance from them and
// cut and filled repeatedly so that it drains, then raised by the river depth.
QelRaster valley_trough(const MetricsRun& run, const QelRaster& distance, const QelRaster& bank)
{
  const QelRunParameters& p = run.Parameters;
  // One cut is the distance to the nearest data times the scaling factor, so cells far from the
  // banks are cut deeper: at a factor of 0.1, a cell 30 away loses 3 per loop. The copy leaves the
  // distance raster as the caller passed it.
  QelRaster depth(distance);
  depth.raster_multiplier(p.get(keys::trough_scaling_factor));
  QelRaster trough(bank);
  // Starts at one cut rather than at zero, which is why the loop below adds to it two times fewer
  // than it subtracts.
  QelRaster accumulated(depth);
  const int loops = p.get(keys::centreline_loops);
  const QelFillAndRoute rule = run.cut_surface_fill_rule();
  for (int i = 0; i < loops; ++i)
  {
    qel_notice_stream() << "Cutting and filling the river, loop number " << i << " of " << loops << std::endl;
    // The fill follows each cut, so the next cut starts from a surface that already drains.
    // Filling only once at the end would give a different trough.
    trough = rule.fill(trough.MapAlgebra_subtract(depth));
    // Keeps the amount to be given back one cut short of the amount taken. With 5 loops, five cuts
    // are subtracted and i = 0, 1 and 2 add three to the first, so four are returned and one stays
    // in the trough, apart from what the fills raised.
    if (i < loops - 2)
      accumulated = accumulated.MapAlgebra_add(depth);
  }
  trough = trough.MapAlgebra_add(accumulated);
  // Comes after the last fill, so the river depth shifts the finished trough evenly and has no
  // part in how it drains.
  trough.AdjustElevation(p.get(keys::river_depth));
  return trough;
}

// The path from the highest cell of the trough down the routing of the
// trough-cut DEM.
void valley_centreline(const MetricsRun& run, const QelRaster& trough, const QelRaster& cut_dem)
{
  const QelRunParameters& p = run.Parameters;
  qel_notice_stream() << "\t Flow routing for centreline. Note this is memory intensive. If your DEM is very large "
                         "you may get a segmentation fault here..."
                      << std::endl;
  // Uses the same fill rule as the trough loops, but on the whole DEM with the trough laid in, so
  // the path can run on beyond the trough.
  QelFlowInfo flow = run.cut_surface_fill_rule().fill_and_route(cut_dem);
  qel_notice_stream() << "Finished flow routing." << std::endl;
  int row = 0, col = 0;
  // Sets row and col by reference. They are then looked up in the routing of cut_dem, which works
  // because both rasters lie on the same grid.
  trough.max_elevation(row, col);
  const int start = flow.get_NodeIndex_from_row_col(row, col);
  // Node indices run from 0 to the node count less one: with 1000 nodes, 999 passes and 1000 does
  // not. The test has to stand before the path is traced from start. Failing it drops the
  // centreline alone, as valley_tools has already written its rasters.
  if (start < 0 || start >= flow.get_NDataNodes())
  {
    qel_warning_stream() << "Warning: the highest cell of the trough is not a node of the flow routing; no centreline."
                         << std::endl;
    return;
  }
  std::vector<int> path = flow.get_flow_path(start);
  qel_notice_stream() << "I need to calculate the flow distance now." << std::endl;
  QelRaster flow_distance = flow.distance_from_outlet();
  QelRaster drainage_area = flow.write_DrainageArea_to_QelRaster();
  // The elevations in the table are those of the trough, not of the DEM the flow was routed on.
  QelRaster elevation = QelRaster::sharing(trough);
  flow.print_vector_of_nodeindices_to_csv_file_with_latlong(path, p.WritePath, p.WriteFname + "_valley_centreline",
                                                            elevation, flow_distance, drainage_area);
  // The copy is made from the csv just written, so this has to follow the print call, and the file
  // name here has to match the one that call produces.
  if (run.on(keys::convert_csv_to_geojson))
    qel_write_geojson_copy(flow.grid_header(), run.prefix() + "_valley_centreline_nodes.csv",
                           run.prefix() + "_valley_centreline.geojson");
}

void valley_tools(const MetricsRun& run, const QelRaster& dem)
{
  const QelRunParameters& p = run.Parameters;
  std::string punched_name;
  // With the switch on, the raster this run punched is used and the one named by
  // Punched_raster_prefix is ignored. Either way it is read from disk, so the file must exist by
  // now.
  if (run.on(keys::punch_nodata))
  {
    qel_notice_stream() << "You punched a raster already so I am using that instead of the" << std::endl
                        << run.read_path() + run.text(keys::Punched_raster_prefix) + ".bil" << std::endl;
    punched_name = run.prefix() + "_Punched";
    qel_notice_stream() << "The punch raster I'm using is: " << punched_name << std::endl;
  }
  else
  {
    punched_name = p.raster_path_of(keys::Punched_raster_prefix, keys::create_valley_trough.name() + ": true");
    qel_notice_stream() << "I am going to use the raster" << punched_name << ".bil as the punched raster." << std::endl;
  }
  const QelRaster punched(punched_name, run.extension(), run.Parameters.RasterReading);
  qel_notice_stream() << "Grabbing rasters giving the distance and elevation of the nearest" << std::endl
                      << "pixels in the punched area to pixels with data." << std::endl;
  // Element 0 is the distance to the nearest data and element 1 the value found there. The order
  // matters, since the first scales the cut and the second gives the banks.
  const std::vector<QelRaster> nearest = punched.get_nearest_distance_and_value_masks(dem);
  run.write(nearest[0], "_DistToND");
  run.write(nearest[1], "_ValueToND");
  qel_notice_stream() << "Now get the lowest value in a window." << std::endl
                      << "Finding the lowest pixels along the river or valley edge." << std::endl;
  const QelRaster bank = lowest_bank_elevation(nearest[1], p);
  run.write(bank, "_MinBankElev");

  const QelRaster trough = valley_trough(run, nearest[0], bank);
  qel_notice_stream() << "Combining rasters." << std::endl;
  // The trough is laid over a copy, so dem keeps its own elevations for the steps that follow.
  QelRaster cut_dem(dem);
  cut_dem.OverwriteRaster(trough);
  run.write(cut_dem, "_RiverTrough");
  if (run.on(keys::write_hillshade))
    write_hillshade_of(run, cut_dem, "_RiverTrough_hs");
  if (run.on(keys::get_valley_centreline))
    valley_centreline(run, trough, cut_dem);
}

// ---------------------------------------------------------------------------
// Nearest-to-nodata rasters, relief, burning and hillshade
// ---------------------------------------------------------------------------

void nearest_to_nodata_rasters(const MetricsRun& run, const QelRaster& dem)
{
  qel_notice_stream() << "I am going to find the nearest value to any nodata pixels, and the distance to those pixels. "
                      << std::endl;
  const std::vector<QelRaster> nearest = dem.get_nearest_distance_and_value_masks();
  run.write(nearest[0], "_DistToND");
  run.write(nearest[1], "_ValueToND");
  // Not const, unlike its counterpart in valley_tools, because it is shifted in place after being
  // written. _MinBankElev therefore holds the bare bank elevations, while the imposed river has
  // river_depth added: a bank at 52 with a depth of -2 is imposed at 50.
  QelRaster bank = lowest_bank_elevation(nearest[1], run.Parameters);
  run.write(bank, "_MinBankElev");
  bank.AdjustElevation(run.Parameters.get(keys::river_depth));
  QelRaster imposed(dem);
  imposed.OverwriteRaster(bank);
  run.write(imposed, "_ImposedRiver");
  if (run.on(keys::write_hillshade))
    write_hillshade_of(run, imposed, "_ImposedRiver_hs");
}

void relief_raster(const MetricsRun& run, const QelRaster& dem)
{
  qel_notice_stream() << "Calculating the relief raster bit." << std::endl;
  run.write(dem.calculate_relief(run.Parameters.get(keys::relief_window),
                                 run.Parameters.get(keys::relief_window_kernel_type)),
            "_BASICRELIEF");
}

// Needs no DEM: the grid layout comes from the run's header and the rest from the parameters. The
// header is copied, so whatever the burner does to it stays local.
void burn_raster_to_table(const MetricsRun& run)
{
  // The burner takes the header as a mutable reference.
  QelRasterInfo header = run.Header;
  qel_burn_raster_to_point_table(run.Parameters, header);
}
}  // namespace basic_metrics
