// Long profiles of channels, node by node: the longest channel of each listed
// basin with local slopes, every source-to-outlet channel of each basin, and
// the first stretch below every source.
#include "network/QelJunctionNetwork.hpp"

#include "network/QelChannel.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The profile tables start with six significant digits and switch to nine at
// their first latitude, for the rest of the file.
class ProfileDigits
{
  public:
    // The result depends on when it is called: the same value comes out with six digits before the
    // first latitude of a table and with nine after it.
    std::string operator()(double value) const { return qel_format_general(value, Digits); }
    // One-way switch, so each writer creates its own ProfileDigits to start a new file at six
    // digits.
    void reach_latitude() { Digits = 9; }

  private:
    int Digits = 6;
};

// One node of a profile table.
struct ProfileNode
{
    // What id holds depends on the writer: the head node of the longest channel, the junction of
    // the channel's source, or the junction at the node where a walk began.
    int basin, id, node, row, col, stream_order;
    float length, elevation, slope;
    double drainage_area, latitude, longitude, x, y;
};
typedef const ProfileNode& R;

// The latitude column switches the digits of the table to nine.
QelTableSchema<ProfileNode>::Formatter latitude_column(ProfileDigits& number)
{
  // The lambda keeps a reference to number, so the ProfileDigits must outlive the schema. The
  // switch comes before the formatting, so even the first latitude gets nine digits.
  return [&number](std::ostream& out, R r) {
    number.reach_latitude();
    out << number(r.latitude);
  };
}

// "basin_id,id,node,distance_from_outlet,elevation,drainage_area,stream_order",
// then "slope" when slopes are given, then "latitude,longitude".
QelTableSchema<ProfileNode> basin_profile_columns(ProfileDigits& number, bool with_slope)
{
  // Column order matters for precision as well as for the header. In the first row, distance,
  // elevation, drainage area and slope are written with six digits, latitude and longitude with
  // nine; from the second row on, all of them get nine. Moving latitude would change the text of
  // the first row.
  QelTableSchema<ProfileNode> schema{
      {"basin_id", [](std::ostream& out, R r) { out << r.basin; }},
      {"id", [](std::ostream& out, R r) { out << r.id; }},
      {"node", [](std::ostream& out, R r) { out << r.node; }},
      {"distance_from_outlet", [&number](std::ostream& out, R r) { out << number(r.length); }},
      {"elevation", [&number](std::ostream& out, R r) { out << number(r.elevation); }},
      {"drainage_area", [&number](std::ostream& out, R r) { out << number(r.drainage_area); }},
      {"stream_order", [](std::ostream& out, R r) { out << r.stream_order; }}};
  // Added here so that slope sits between stream_order and latitude in both the header and the
  // rows.
  schema.add_if(with_slope, "slope", [&number](std::ostream& out, R r) { out << number(r.slope); });
  schema.add("latitude", latitude_column(number));
  schema.add("longitude", [&number](std::ostream& out, R r) { out << number(r.longitude); });
  return schema;
}

// The rows of one channel, node by node: basin, channel id, node, flow
// length to the channel's end, elevation, drainage area, stream order, the
// local slope when slopes are given (slope_ndv past their end), latitude and
// longitude.
void write_channel_rows(std::ostream& out, const QelTableSchema<ProfileNode>& schema, int basin, int id,
                        const std::vector<int>& nodes, const std::vector<float>& lengths,
                        const std::vector<float>* slopes, float slope_ndv, const QelFlowInfo& FlowInfo,
                        const QelRaster& Elevation, const QelStreamOrderGrid& stream_order,
                        const QelCoordinateConverterLLandUTM& converter)
{
  // lengths is read with the same index as nodes, so it must hold at least one value per node.
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    // Zeroed first because x and y are not filled here, nor is slope when slopes is null; the
    // basin schema has no column for x or y.
    ProfileNode r{};
    r.basin = basin;
    r.id = id;
    r.node = nodes[i];
    // Row and column must be known first: the coordinates, elevation and stream order below are
    // all looked up by them.
    FlowInfo.retrieve_current_row_and_col(r.node, r.row, r.col);
    FlowInfo.get_lat_and_long_locations(r.row, r.col, r.latitude, r.longitude, converter);
    r.length = lengths[i];
    r.elevation = Elevation.get_data_element(r.row, r.col);
    r.drainage_area = FlowInfo.get_DrainageArea_square_m(r.node);
    r.stream_order = stream_order[r.row][r.col];
    // slopes may be shorter than nodes. With 10 nodes and 8 slopes, nodes 8 and 9 get slope_ndv
    // instead of a read past the end.
    if (slopes)
      r.slope = i < slopes->size() ? (*slopes)[i] : slope_ndv;
    schema.write_row(out, r);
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
  // Declared before the schema, whose formatters refer to it, so it is destroyed after them.
  ProfileDigits number;
  const QelTableSchema<ProfileNode> schema = basin_profile_columns(number, true);
  schema.write_header(out);
  for (const int basin : BasinJunctions)
  {
    const QelIndexChannel longest = generate_longest_index_channel_in_basin(basin, FlowInfo, DistanceFromOutlet);
    const std::vector<int>& nodes = longest.get_NodeSequence();
    // The head node also serves as the channel id in this table. Taking front() and back()
    // requires a channel with at least one node.
    const int head = nodes.front();
    const QelChannel profile(head, nodes.back(), 1, 0.5f, 1, FlowInfo, Elevation);
    const std::vector<float> slopes = profile.calculate_channel_slopes(slope_window_size, DistanceFromOutlet);
    const std::vector<float> lengths = flow_lengths_to_channel_end(nodes, FlowInfo);
    write_channel_rows(out, schema, basin, head, nodes, lengths, &slopes, static_cast<float>(NoDataValue), FlowInfo,
                       Elevation, StreamOrderArray, converter);
  }
  // Reached once the rows of all basins are written; an exception on the way skips it.
  file.commit();
}

// Pairs every listed basin with every source upstream of it and writes the whole channel down to
// the basin's junction. Nodes below a confluence are therefore repeated for each source above it,
// and a source above two listed basins appears under both.
void QelJunctionNetwork::write_river_profiles_to_csv_all_tributaries(std::vector<int>& BasinJunctions,
                                                                     const QelFlowInfo& FlowInfo, const QelRaster&,
                                                                     const QelRaster& Elevation,
                                                                     std::string name) const
{
  const QelCoordinateConverterLLandUTM converter;
  QelOutputFile file(name + ".csv");
  std::ostream& out = file.stream();
  ProfileDigits number;
  const QelTableSchema<ProfileNode> schema = basin_profile_columns(number, false);
  schema.write_header(out);
  // Parallel to SourceNodes: entry s is the junction of source s.
  const std::vector<int> source_junctions = get_Junctions_of_Sources(FlowInfo);
  for (const int basin : BasinJunctions)
  {
    // Must come before JunctionNodes is indexed with basin below. A bad entry costs a warning, and
    // the other basins are still written.
    if (!is_junction(basin))
    {
      qel_warning_stream() << "Warning, " << basin << " is not a junction of the network; leaving it out." << std::endl;
      continue;
    }
    for (std::size_t s = 0; s < SourceNodes.size(); ++s)
    {
      const int junction = source_junctions[s];
      // The order of the tests matters: the upstream query is made only for a valid junction.
      if (!is_junction(junction) || !is_junction_upstream(basin, junction))
        continue;
      const QelIndexChannel channel(junction, SourceNodes[s], basin, JunctionNodes[basin], FlowInfo);
      const std::vector<int>& nodes = channel.get_NodeSequence();
      // Measured to the channel's end, which is the basin's junction, so distances of different
      // tributaries in one basin share the same zero.
      const std::vector<float> lengths = flow_lengths_to_channel_end(nodes, FlowInfo);
      // Null slopes go with the schema built without a slope column; the 0.0f is then never read.
      write_channel_rows(out, schema, basin, junction, nodes, lengths, nullptr, 0.0f, FlowInfo, Elevation,
                         StreamOrderArray, converter);
    }
  }
  file.commit();
}

// Walks down the receivers from each source, writing a row per node until the distance exceeds
// channel_length or a base level is reached. Walks that join repeat the shared nodes under their
// own ids. A negative channel_length gives a table with just the header.
void QelJunctionNetwork::write_river_profiles_to_csv_all_sources(float channel_length, int,
                                                                 const QelFlowInfo& FlowInfo,
                                                                 const QelRaster& Elevation, std::string name) const
{
  const QelCoordinateConverterLLandUTM converter;
  QelOutputFile file(name + ".csv");
  std::ostream& out = file.stream();
  ProfileDigits number;
  // Easting and northing stand after latitude, so they get nine digits in every row. With six, a
  // northing such as 4321987.5 would lose its last whole metres.
  const QelTableSchema<ProfileNode> schema{
      {"id", [](std::ostream& out, R r) { out << r.id; }},
      {"node", [](std::ostream& out, R r) { out << r.node; }},
      {"row", [](std::ostream& out, R r) { out << r.row; }},
      {"column", [](std::ostream& out, R r) { out << r.col; }},
      {"distance_from_source", [&number](std::ostream& out, R r) { out << number(r.length); }},
      {"elevation", [&number](std::ostream& out, R r) { out << number(r.elevation); }},
      {"drainage_area", [&number](std::ostream& out, R r) { out << number(r.drainage_area); }},
      {"latitude", latitude_column(number)},
      {"longitude", [&number](std::ostream& out, R r) { out << number(r.longitude); }},
      {"easting", [&number](std::ostream& out, R r) { out << number(r.x); }},
      {"northing", [&number](std::ostream& out, R r) { out << number(r.y); }}};
  schema.write_header(out);
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  for (const int source : SourceNodes)
  {
    // Checked before the node is used as an index into receivers; the remaining sources are still
    // processed.
    if (source < 0 || source >= FlowInfo.get_NDataNodes())
    {
      qel_warning_stream() << "Warning, the source node " << source
                           << " is not a node of the flow routing; skipping it." << std::endl;
      continue;
    }
    // Fixed for the whole walk, even when it passes junctions further downstream.
    const int id = junction_at_node(source, FlowInfo);
    // The flow routing's flow length from the source (every step counted),
    // summed along the walk instead of measured again at every node.
    float distance = 0;
    int node = source;
    while (true)
    {
      int row = 0, col = 0;
      FlowInfo.retrieve_current_row_and_col(node, row, col);
      // Tested before the row is written, and a distance equal to the limit is kept. With steps of
      // 10 and a channel_length of 20, rows appear at 0, 10 and 20, and the walk stops at 30.
      if (distance > channel_length)
        break;
      ProfileNode r{};
      r.id = id;
      r.node = node;
      r.row = row;
      r.col = col;
      r.length = distance;
      r.elevation = Elevation.get_data_element(row, col);
      r.drainage_area = FlowInfo.get_DrainageArea_square_m(node);
      FlowInfo.get_lat_and_long_locations(row, col, r.latitude, r.longitude, converter);
      FlowInfo.get_x_and_y_locations(row, col, r.x, r.y);
      schema.write_row(out, r);
      // A base level node is its own receiver. Its row is already written at this point; without
      // the break the walk would stay on this node.
      if (receivers[node] == node)
      {
        qel_notice_stream() << "I've reached a base level before the defined channel length, exiting" << std::endl;
        break;
      }
      // Add the step before moving on: it is the length from this node to its receiver, so it
      // belongs to the distance of the next row.
      distance += step_length(node, FlowInfo);
      node = receivers[node];
    }
  }
  file.commit();
}
