// The network's grids as integer rasters, derived channel rasters, and cell
// positions on the map.
#include "network/QelJunctionNetwork.hpp"

#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"

// Puts a grid under the network's own header. The grid must have NRows by NCols cells in the
// network's layout, or its values would land at the wrong map positions.
QelIndexRaster QelJunctionNetwork::raster_of(const TNT::Array2D<int>& grid) const
{
  return QelIndexRaster(grid_header(), grid);
}

QelIndexRaster QelJunctionNetwork::StreamOrderArray_to_QelIndexRaster() const
{
  return raster_of(StreamOrderArray.int_grid_copy());
}

std::string QelJunctionNetwork::write_stream_order_raster(const std::string& base_name,
                                                          const std::string& extension) const
{
  // The extension picks the route: Bil and Flt are streamed row by row, and other layouts go
  // through a full integer raster.
  const QelRasterLayout layout = qel_raster_layout(extension);
  if (layout == QelRasterLayout::Bil || layout == QelRasterLayout::Flt)
  {
    // Written row by row from the network's grid, as QelIndexRaster writes
    // the same cells, without an integer grid of the whole DEM.
    const std::string data_file = base_name + "." + extension;
    qel_notice_stream() << "The filename is " << data_file << std::endl;
    const QelGridHeader& grid = grid_header();
    const std::string header_text =
        layout == QelRasterLayout::Bil
            ? qel_envi_header_text(data_file, NRows, NCols, NoDataValue, grid.GeoReferencingStrings)
            : qel_esri_float_header_text(NRows, NCols, XMinimum, YMinimum, DataResolution, NoDataValue);
    // The writer asks for one row at a time and the lambda fills it, so orders become floats only
    // as they are written. The header text must match the chosen layout, as it tells readers how
    // to interpret the data file.
    qel_write_float32_raster(data_file, qel_header_file_name(base_name), header_text, NRows, NCols,
                             [this](int row, float* out) {
                               const QelStreamOrderGrid::Row orders = StreamOrderArray[row];
                               for (int col = 0; col < NCols; ++col)
                                 out[col] = static_cast<float>(orders[col]);
                             });
    return data_file;
  }
  QelIndexRaster stream_orders;
  stream_orders.create_sharing(grid_header(), StreamOrderArray.int_grid_copy());
  return stream_orders.write_raster(base_name, extension);
}

QelIndexRaster QelJunctionNetwork::JunctionArray_to_QelIndexRaster() const
{
  return raster_of(get_JunctionArray());
}

QelIndexRaster QelJunctionNetwork::JunctionIndexArray_to_QelIndexRaster() const
{
  return raster_of(get_JunctionIndexArray());
}

QelIndexRaster QelJunctionNetwork::StreamOrderArray_to_BinaryNetwork_QelIndexRaster() const
{
  // Cells start at 0 and only two cases overwrite them: nodata stays nodata, and any order above 0
  // becomes 1. Orders 0, 1 and 4 give 0, 1 and 1.
  TNT::Array2D<int> binary(NRows, NCols, 0);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (StreamOrderArray[row][col] == NoDataValue)
        binary[row][col] = NoDataValue;
      else if (StreamOrderArray[row][col] > 0)
        binary[row][col] = 1;
    }
  return raster_of(binary);
}

QelIndexRaster QelJunctionNetwork::GetStreams(int order) const
{
  return GetStreams(order, order);
}

QelIndexRaster QelJunctionNetwork::GetStreams(int lowest_order, int highest_order) const
{
  TNT::Array2D<int> streams(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const int order = StreamOrderArray[row][col];
      // Both limits are inclusive, so limits 2 and 3 turn orders 1, 2, 3, 4 into nodata, 2, 3,
      // nodata. Nodata is tested separately because a very low limit could otherwise let it
      // through.
      if (order != NoDataValue && order >= lowest_order && order <= highest_order)
        streams[row][col] = order;
    }
  return raster_of(streams);
}

QelIndexRaster QelJunctionNetwork::ChannelIndexer(const QelFlowInfo& FlowInfo) const
{
  qel_notice_stream() << "I am indexing all the channels." << std::endl;
  const std::vector<int>& node_row = FlowInfo.get_NodeRow();
  const std::vector<int>& node_col = FlowInfo.get_NodeCol();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  TNT::Array2D<int> index(NRows, NCols, NoDataValue);
  // Every link is labelled, junction 0's included.
  for (int j = 0; j < NJunctions; ++j)
  {
    if (j % 100 == 0)
      qel_progress_stream() << "\tJunction = " << j << " / " << NJunctions << "    \r";
    // A link runs from its junction down to the junction that receives it. For a base-level
    // junction the two are the same, and the walk ends at a node that is its own receiver.
    const int end_node = JunctionNodes[Receivers[j]];
    int node = JunctionNodes[j];
    FlowInfo.check_node(node);
    while (true)
    {
      // The label is written before the stop test, and the end node is never written from above.
      // Each junction's cell thus keeps its own index and not that of a link flowing into it.
      index[node_row[node]][node_col[node]] = j;
      const int receiver = receivers[node];
      if (receiver == end_node || receiver == node)
        break;
      node = receiver;
    }
  }
  qel_notice_stream() << std::endl;
  return raster_of(index);
}

// Follows each source downstream until the next cell has already been visited. The order of
// Sources matters: the first to reach a shared reach labels it, and later ones stop where they
// meet it.
QelIndexRaster QelJunctionNetwork::SplitChannel(const QelFlowInfo& FlowInfo, std::vector<int> Sources,
                                                int n_nodes_per_segment) const
{
  const std::vector<int>& node_row = FlowInfo.get_NodeRow();
  const std::vector<int>& node_col = FlowInfo.get_NodeCol();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  TNT::Array2D<int> segments(NRows, NCols, NoDataValue);
  TNT::Array2D<int> visited(NRows, NCols, 0);
  int segment = 0;
  for (const int source : Sources)
  {
    if (source < 0 || source >= FlowInfo.get_NDataNodes())
    {
      qel_warning_stream() << "Warning, the source node " << source
                           << " is not a node of the flow routing; skipping it." << std::endl;
      continue;
    }
    int node = source;
    int count = 0;
    while (true)
    {
      const int row = node_row[node];
      const int col = node_col[node];
      ++count;
      segments[row][col] = segment;
      visited[row][col] = 1;
      // With three nodes per segment, a plain channel of seven nodes is labelled 0, 0, 0, 1, 1, 1,
      // 2. A value of 1 or less puts every node in its own segment.
      if (count >= n_nodes_per_segment)
      {
        ++segment;
        count = 0;
      }
      const int receiver = receivers[node];
      const int receiver_row = node_row[receiver];
      const int receiver_col = node_col[receiver];
      // A rise in stream order starts a new segment at the receiver, even if the current one is
      // short. If the length limit was reached at the same node, the number rises twice, so
      // segment numbers can have gaps.
      if (StreamOrderArray[receiver_row][receiver_col] > StreamOrderArray[row][col])
      {
        ++segment;
        count = 0;
      }
      // A base-level node is its own receiver, so the walk stops after it.
      if (visited[receiver_row][receiver_col] == 1)
        break;
      node = receiver;
    }
    // The next source gets a fresh number, so segments from different sources are never merged.
    ++segment;
  }
  return raster_of(segments);
}

// ---------------------------------------------------------------------------
// Georeferencing
// ---------------------------------------------------------------------------

void QelJunctionNetwork::get_x_and_y_from_latlong(std::vector<float> latitudes, std::vector<float> longitudes,
                                                  std::vector<float>& UTME, std::vector<float>& UTMN) const
{
  const QelGridUTMZone utm(GeoReferencingStrings, NoDataValue);
  const QelCoordinateConverterLLandUTM converter;
  const std::size_t n_points = std::min(latitudes.size(), longitudes.size());
  // Results are as long as latitudes and start as nodata. Three latitudes with two longitudes give
  // three entries, the last left at nodata; without a UTM zone all of them stay so.
  std::vector<float> eastings(latitudes.size(), static_cast<float>(NoDataValue));
  std::vector<float> northings(latitudes.size(), static_cast<float>(NoDataValue));
  for (std::size_t i = 0; i < n_points; ++i)
  {
    qel_notice_stream() << "Converting point " << i << " to UTM." << std::endl;
    // Without a UTM zone there is nothing to convert into.
    if (utm.has_zone())
    {
      // The conversion fills northing before easting, the reverse of this method's own output
      // order, so keep the arguments as they are. It works in double, and the results are narrowed
      // to float.
      double northing = 0, easting = 0;
      utm.UTM(latitudes[i], longitudes[i], converter, northing, easting);
      eastings[i] = static_cast<float>(easting);
      northings[i] = static_cast<float>(northing);
    }
    qel_notice_stream() << "Easting: " << eastings[i] << " and northing: " << northings[i] << std::endl;
  }
  // The swap replaces whatever the caller's vectors held; nothing is appended to them.
  UTME.swap(eastings);
  UTMN.swap(northings);
}
