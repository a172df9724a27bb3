/*
 * Writes tables and rasters under names built from a prefix or base name, and reports back which
 * files were made. The run's switches decide which optional files appear. A GeoJSON copy is made
 * by reading the finished CSV back from disk, so each table is written before its copy is asked
 * for. A copy that cannot be made comes back as an empty name, which the table writers filter out
 * before they return their list.
 */
#include "app/QelProgramOutputs.hpp"
#include "app/QelSharedKeys.hpp"

#include <algorithm>

#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The names of files written, without the "" of the copies not written.
std::vector<std::string> without_unwritten(std::vector<std::string> names)
{
  // The names that stay keep their order, and the leftover tail is cut off: {"a.csv", ""} becomes
  // {"a.csv"}.
  names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
  return names;
}
}  // namespace

std::vector<std::string> qel_burn_raster_to_point_table(const QelRunParameters& parameters,
                                                        QelRasterInfo& dem_header)
{
  qel_notice_stream() << "You asked me to burn a raster to a csv." << std::endl
                      << "WARNING: This was written in a hurry and has no bug checking." << std::endl
                      << "If you have the wrong filenames it will crash." << std::endl
                      << "First I am going to load the raster." << std::endl;
  // Tested before any file name is looked up or opened, so a run without a burn raster returns an
  // empty list here instead of stopping on a missing file.
  if (!parameters.is_set(qel_keys::burn_raster_prefix))
  {
    qel_warning_stream().naming(qel_keys::burn_raster_prefix.name())
        << "You don't have a working burn raster." << std::endl
        << "Burn raster doesn't exist so I didn't do anything." << std::endl;
    return {};
  }
  const std::string needed_for = qel_keys::burn_raster_to_csv.name() + ": true";
  const std::string raster_name = parameters.raster_path_of(qel_keys::burn_raster_prefix, needed_for);
  qel_notice_stream() << "I will burn data from the raster: " << raster_name << std::endl;
  QelRaster burn(raster_name, parameters.DEMReadExtension, parameters.RasterReading);
  const std::string column = parameters.get(qel_keys::burn_data_csv_column_header);
  qel_notice_stream() << "I am burning the raster into the column header " << column << std::endl;
  const std::string table_name =
      parameters.ReadPath + parameters.required_file(qel_keys::csv_to_burn_name, needed_for, QelFileKind::Table);
  qel_notice_stream() << "I am burning the raster to the csv file: " << table_name << std::endl;
  QelSpatialCSVReader table(dem_header, table_name);
  table.require_points("points (csv_to_burn_name)", false);
  qel_notice_stream() << "Now let me burn that raster for you." << std::endl;
  // The values go into the table held in memory, so this has to come before the print below, or
  // the new file would lack the column.
  table.burn_raster_data_to_csv(burn, column);
  const std::string out_name = parameters.output_prefix() + "_burned.csv";
  qel_notice_stream() << "Now I'll print the data to a new file, the file is: " << out_name << std::endl;
  std::vector<std::string> written{table.print_data_to_csv(out_name)};
  // The copy reads out_name from disk, so the CSV must already be written; the DEM's grid decides
  // whether its points have usable coordinates.
  if (parameters.get(qel_keys::convert_csv_to_geojson))
    written.push_back(qel_write_geojson_copy(dem_header.grid_header(), out_name,
                                             parameters.output_prefix() + "_csv_burned.geojson"));
  return without_unwritten(written);
}

std::string qel_with_csv_extension(const std::string& name)
{
  const std::string extension = ".csv";
  // The length is tested first because the unsigned subtraction would wrap for a name shorter than
  // 4 characters, and compare would then throw. For "heads.csv" the comparison starts at 9 - 4 = 5
  // and matches. Case counts, so "heads.CSV" becomes "heads.CSV.csv".
  const bool has_extension =
      name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
  return has_extension ? name : name + extension;
}

std::string qel_write_geojson_copy(const QelGridHeader& grid, const std::string& csv_name,
                                   const std::string& geojson_name)
{
  // A grid without a UTM zone gives every point the nodata latitude and
  // longitude; a GeoJSON of such points would draw nothing anywhere.
  if (!grid.has_utm_zone())
  {
    qel_warning_stream().naming(qel_keys::convert_csv_to_geojson.name())
        << "Warning: " << geojson_name << " is not written: every point of " << csv_name
        << " has the nodata latitude and longitude (the DEM's georeferencing gives no UTM zone), so it would have no "
           "coordinates (convert_csv_to_geojson asks for it)."
        << std::endl;
    // The empty name tells the caller that no file exists; without_unwritten takes it out of the
    // list.
    return "";
  }
  const QelSpatialCSVReader table(csv_name);
  return table.print_data_to_geojson(geojson_name);
}

std::vector<std::string> qel_write_channel_network_table(const QelJunctionNetwork& network,
                                                         const QelFlowInfo& flow_info, const std::string& name,
                                                         const QelRaster& elevation,
                                                         const QelRunParameters& parameters)
{
  std::vector<std::string> written;
  // Both forms take the name without an extension, while the GeoJSON step below opens name +
  // ".csv". Either form must therefore leave its table under exactly that name, or the copy has
  // nothing to read.
  if (parameters.get(qel_keys::use_extended_channel_data))
  {
    qel_notice_stream() << "I am going to use the extended channel network data outputs." << std::endl;
    written.push_back(network.PrintChannelNetworkToCSV_WithElevation_WithDonorJunction(flow_info, name, elevation));
  }
  else
    written.push_back(network.PrintChannelNetworkToCSV(flow_info, name));
  if (parameters.get(qel_keys::convert_csv_to_geojson))
    written.push_back(qel_write_geojson_copy(flow_info.grid_header(), name + ".csv", name + ".geojson"));
  return without_unwritten(written);
}

std::vector<std::string> qel_write_junction_table(const QelJunctionNetwork& network, const QelFlowInfo& flow_info,
                                                  const std::string& name, const QelRunParameters& parameters)
{
  // Unlike the channel network writers, this one is given the full file name, extension included.
  std::vector<std::string> written{network.print_junctions_to_csv(flow_info, name + ".csv")};
  if (parameters.get(qel_keys::convert_csv_to_geojson))
    written.push_back(qel_write_geojson_copy(flow_info.grid_header(), name + ".csv", name + ".geojson"));
  return without_unwritten(written);
}

std::vector<std::string> qel_write_network_rasters(const QelJunctionNetwork& network, const std::string& name,
                                                   const QelRunParameters& parameters)
{
  // A name is added only when its raster is written, so this list needs no filtering; with both
  // switches off it is returned empty.
  std::vector<std::string> written;
  // Not every program that writes the network declares both switches.
  if (parameters.switch_on(qel_keys::print_stream_order_raster))
    written.push_back(network.write_stream_order_raster(name + "_SO", parameters.DEMReadExtension));
  // The index array is first turned into a temporary raster, which lasts just for this write and
  // takes the DEM's file format.
  if (parameters.switch_on(qel_keys::print_junction_index_raster))
    written.push_back(
        network.JunctionIndexArray_to_QelIndexRaster().write_raster(name + "_JI", parameters.DEMReadExtension));
  return written;
}
