// Long profiles of channels, node by node: the longest channel of each listed
// basin with local slopes, every source-to-outlet channel of each basin, and
// the first stretch below every source.
#include "network/QelJunctionNetwork.hpp"

#include <iostream>

#include "network/QelChannel.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "raster/QelRasterFormat.hpp"

namespace
{
// The profile tables start with six significant digits and switch to nine at
// their first latitude, for the rest of the file.
class ProfileDigits
{
  public:
    std::string operator()(double value) const { return qel_format_general(value, Digits); }
    void reach_latitude() { Digits = 9; }

  private:
    int Digits = 6;
};

// The rows of one channel, node by node: basin, channel id, node, flow
// length to the channel's end, elevation, drainage area, stream order, the
// local slope when slopes are given (slope_ndv past their end), latitude and
// longitude.
void write_channel_rows(std::ostream& out, ProfileDigits& number, int basin, int id, const std::vector<int>& nodes,
                        const std::vector<float>& lengths, const std::vector<float>* slopes, float slope_ndv,
                        const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                        const TNT::Array2D<int>& stream_order, const QelCoordinateConverterLLandUTM& converter)
{
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    const int node = nodes[i];
    int row = 0, col = 0;
    FlowInfo.retrieve_current_row_and_col(node, row, col);
    double lat = 0, longitude = 0;
    FlowInfo.get_lat_and_long_locations(row, col, lat, longitude, converter);
    out << basin << ',' << id << ',' << node << ',' << number(lengths[i]) << ','
        << number(Elevation.get_data_element(row, col)) << ','
        << number(FlowInfo.get_DrainageArea_square_m(node)) << ',' << stream_order[row][col] << ',';
    if (slopes)
      out << number(i < slopes->size() ? (*slopes)[i] : slope_ndv) << ',';
    number.reach_latitude();
    out << number(lat) << ',' << number(longitude) << '\n';
  }
}
}  // namespace

void QelJunctionNetwork::write_river_profiles_to_csv(std::vector<int>& BasinJunctions, const QelFlowInfo& FlowInfo,
                                                     const QelRaster& DistanceFromOutlet, const QelRaster& Elevation,
                                                     std::string name, int slope_window_size) const
{
  const QelCoordinateConverterLLandUTM converter;
  QelOutputFile file(name + ".csv");
  std::ostream& out = file.stream();
  out << "basin_id,id,node,distance_from_outlet,elevation,drainage_area,stream_order,slope,latitude,longitude\n";
  ProfileDigits number;
  for (const int basin : BasinJunctions)
  {
    const QelIndexChannel longest = generate_longest_index_channel_in_basin(basin, FlowInfo, DistanceFromOutlet);
    const std::vector<int>& nodes = longest.get_NodeSequence();
    const int head = nodes.front();
    const QelChannel profile(head, nodes.back(), 1, 0.5f, 1, FlowInfo, Elevation);
    const std::vector<float> slopes = profile.calculate_channel_slopes(slope_window_size, DistanceFromOutlet);
    const std::vector<float> lengths = flow_lengths_to_channel_end(nodes, FlowInfo);
    write_channel_rows(out, number, basin, head, nodes, lengths, &slopes, static_cast<float>(NoDataValue), FlowInfo,
                       Elevation, StreamOrderArray, converter);
  }
  file.commit();
}

void QelJunctionNetwork::write_river_profiles_to_csv_all_tributaries(std::vector<int>& BasinJunctions,
                                                                     const QelFlowInfo& FlowInfo, const QelRaster&,
                                                                     const QelRaster& Elevation,
                                                                     std::string name) const
{
  const QelCoordinateConverterLLandUTM converter;
  QelOutputFile file(name + ".csv");
  std::ostream& out = file.stream();
  out << "basin_id,id,node,distance_from_outlet,elevation,drainage_area,stream_order,latitude,longitude\n";
  ProfileDigits number;
  const std::vector<int> source_junctions = get_Junctions_of_Sources(FlowInfo);
  for (const int basin : BasinJunctions)
  {
    if (!is_junction(basin))
    {
      std::cout << "Warning, " << basin << " is not a junction of the network; leaving it out." << std::endl;
      continue;
    }
    for (std::size_t s = 0; s < SourceNodes.size(); ++s)
    {
      const int junction = source_junctions[s];
      if (!is_junction(junction) || !is_junction_upstream(basin, junction))
        continue;
      const QelIndexChannel channel(junction, SourceNodes[s], basin, JunctionNodes[basin], FlowInfo);
      const std::vector<int>& nodes = channel.get_NodeSequence();
      const std::vector<float> lengths = flow_lengths_to_channel_end(nodes, FlowInfo);
      write_channel_rows(out, number, basin, junction, nodes, lengths, nullptr, 0.0f, FlowInfo, Elevation,
                         StreamOrderArray, converter);
    }
  }
  file.commit();
}

void QelJunctionNetwork::write_river_profiles_to_csv_all_sources(float channel_length, int,
                                                                 const QelFlowInfo& FlowInfo,
                                                                 const QelRaster& Elevation, std::string name) const
{
  const QelCoordinateConverterLLandUTM converter;
  QelOutputFile file(name + ".csv");
  std::ostream& out = file.stream();
  out << "id,node,row,column,distance_from_source,elevation,drainage_area,latitude,longitude,easting,northing\n";
  ProfileDigits number;
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  for (const int source : SourceNodes)
  {
    if (source < 0 || source >= FlowInfo.get_NDataNodes())
    {
      std::cout << "Warning, the source node " << source << " is not a node of the flow routing; skipping it."
                << std::endl;
      continue;
    }
    const int id = junction_at_node(source, FlowInfo);
    // The flow routing's flow length from the source (every step counted),
    // summed along the walk instead of measured again at every node.
    float distance = 0;
    int node = source;
    while (true)
    {
      int row = 0, col = 0;
      FlowInfo.retrieve_current_row_and_col(node, row, col);
      if (distance > channel_length)
        break;
      double lat = 0, longitude = 0, x = 0, y = 0;
      FlowInfo.get_lat_and_long_locations(row, col, lat, longitude, converter);
      FlowInfo.get_x_and_y_locations(row, col, x, y);
      out << id << ',' << node << ',' << row << ',' << col << ',' << number(distance) << ','
          << number(Elevation.get_data_element(row, col)) << ','
          << number(FlowInfo.get_DrainageArea_square_m(node)) << ',';
      number.reach_latitude();
      out << number(lat) << ',' << number(longitude) << ',' << number(x) << ',' << number(y) << '\n';
      if (receivers[node] == node)
      {
        std::cout << "I've reached a base level before the defined channel length, exiting" << std::endl;
        break;
      }
      distance += step_length(node, FlowInfo);
      node = receivers[node];
    }
  }
  file.commit();
}
