// The outputs that several programs write the same way: the channel-network
// and junction tables and rasters, a point table's GeoJSON twin and the burned
// point table. Each writer returns the names of the files it wrote (a raster
// by its data file), in the order written.
#ifndef QelProgramOutputs_HPP
#define QelProgramOutputs_HPP

#include <string>
#include <vector>

#include "app/QelRunParameters.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelReport.hpp"

// The raster burning that several programs offer (burn_raster_to_csv): the
// values of the raster read path + burn_raster_prefix at the points of the
// table read path + csv_to_burn_name, read against the DEM header, in the
// column burn_data_csv_column_header, written to output prefix +
// "_burned.csv" (and "_csv_burned.geojson" with convert_csv_to_geojson). A
// prefix of "NULL" burns nothing.
std::vector<std::string> qel_burn_raster_to_point_table(const QelRunParameters& parameters,
                                                        QelRasterInfo& dem_header);

// A table name as given, with ".csv" appended when it does not already end
// in it (channel-heads names are accepted with or without the extension).
std::string qel_with_csv_extension(const std::string& name);
// A table's GeoJSON twin: the CSV read back as a point table (from the file
// name alone), written again as GeoJSON. When `grid`, the grid the table's
// points lie on, gives no UTM zone (QelGridHeader::has_utm_zone) nothing is
// written, with a warning naming the file and the switch, and "" returned.
std::string qel_write_geojson_copy(const QelGridHeader& grid, const std::string& csv_name,
                                   const std::string& geojson_name);

// The channel-network table name + ".csv": the extended form (elevations of
// `elevation`, donor junctions) under use_extended_channel_data, the plain
// form otherwise; with convert_csv_to_geojson also name + ".geojson".
std::vector<std::string> qel_write_channel_network_table(const QelJunctionNetwork& network,
                                                         const QelFlowInfo& flow_info, const std::string& name,
                                                         const QelRaster& elevation,
                                                         const QelRunParameters& parameters);
// The junction table name + ".csv"; with convert_csv_to_geojson also name +
// ".geojson".
std::vector<std::string> qel_write_junction_table(const QelJunctionNetwork& network, const QelFlowInfo& flow_info,
                                                  const std::string& name, const QelRunParameters& parameters);
// The stream-order raster name + "_SO" under print_stream_order_raster and the
// junction-index raster name + "_JI" under print_junction_index_raster, each
// where the program declares its switch.
std::vector<std::string> qel_write_network_rasters(const QelJunctionNetwork& network, const std::string& name,
                                                   const QelRunParameters& parameters);

#endif
