/*
 * Builds a channel by walking down the receivers of a flow routing and keeps it as three parallel
 * lists of node, row and column, entry for entry in downstream order. A trace runs either between
 * two given nodes or from map points, where drainage area picks the start and distance picks the
 * end. The queries, tables and rasters read those lists afterwards, so a trace has to come first:
 * on an empty channel the position queries end the run and the tables hold only their header.
 * Whatever changes the lists has to change all three together and keep EndNode in step with the
 * last entry.
 */
#include "network/QelIndexChannel.hpp"

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void QelIndexChannel::create()
{
  RowSequence.clear();
  ColSequence.clear();
  NodeSequence.clear();
  GeoReferencingStrings.clear();
}

void QelIndexChannel::create(int start_node, int end_node, const QelFlowInfo& FlowInfo)
{
  create(-1, start_node, -1, end_node, FlowInfo);
}

void QelIndexChannel::create(int start_junction, int start_node, int end_junction, int end_node,
                             const QelFlowInfo& FlowInfo)
{
  copy_grid_header(FlowInfo);
  // The end points have to be stored before the trace, because trace_from_start_to_end takes no
  // nodes as arguments: it reads StartNode and EndNode and may overwrite EndNode.
  StartJunction = start_junction;
  StartNode = start_node;
  EndJunction = end_junction;
  EndNode = end_node;
  trace_from_start_to_end(FlowInfo, true);
}

// Collects the walk in local lists and swaps them in at the end, so a second trace replaces the
// earlier channel instead of extending it. With receivers 7 to 5 to 3 and end node 3 the sequence
// is 7, 5, 3. Equal start and end nodes skip the loop and leave a channel of one node.
void QelIndexChannel::trace_from_start_to_end(const QelFlowInfo& FlowInfo, bool report_single_pixel)
{
  if (StartNode == EndNode && report_single_pixel)
    qel_warning_stream() << "This appears to be a channel made up of a single pixel!" << std::endl;

  std::vector<int> nodes, rows, cols;
  int row = 0, col = 0;
  FlowInfo.retrieve_current_row_and_col(StartNode, row, col);
  nodes.push_back(StartNode);
  rows.push_back(row);
  cols.push_back(col);

  // A receiver chain of the flow routing never cycles and ends at a base
  // level; the step count only guards against a corrupt network.
  const long max_steps = static_cast<long>(FlowInfo.get_NDataNodes()) + 1;
  int current = StartNode;
  for (long step = 0; current != EndNode && step <= max_steps; ++step)
  {
    int receiver = 0, receiver_row = 0, receiver_col = 0;
    FlowInfo.retrieve_receiver_information(current, receiver, receiver_row, receiver_col);
    // The receiver is stored before it is compared with EndNode, so the end node itself becomes
    // the last entry.
    nodes.push_back(receiver);
    rows.push_back(receiver_row);
    cols.push_back(receiver_col);
    // A node that is its own receiver is a base level. Moving EndNode to it makes the loop
    // condition false, which is what ends the walk. Starting at 7 with receivers 7 to 5 and 5 to
    // 5, and some other end node, the sequence becomes 7, 5, 5 and EndNode becomes 5.
    if (receiver == current)
    {
      // The base-level node now stands twice at the end: once as reached and
      // once as its own receiver.
      EndNode = receiver;
      qel_warning_stream() << "Warning, the channel has come to a baselevel node before it has" << std::endl
                           << "reached the end node" << std::endl;
    }
    else
    {
      current = receiver;
    }
  }
  NodeSequence.swap(nodes);
  RowSequence.swap(rows);
  ColSequence.swap(cols);
}

// Walks down the receivers twice. The first walk stores nothing and looks for a node with enough
// drainage area; the second starts there and stores each node it reaches. Only elements 0 and 1 of
// the coordinate vectors are read, and vectors shorter than that end the run.
void QelIndexChannel::create(std::vector<float>& x_coordinates, std::vector<float>& y_coordinates,
                             const QelFlowInfo& FlowInfo, float threshold_area, float threshold_distance)
{
  if (x_coordinates.size() < 2 || y_coordinates.size() < 2)
    qel_fatal("\nFATAL ERROR: QelIndexChannel needs an upstream and a downstream point to trace a channel.");

  qel_notice_stream() << "Threshold area is: " << threshold_area << " Threshold distance is: " << threshold_distance
                      << std::endl;
  copy_grid_header(FlowInfo);
  qel_notice_stream() << "upstream X: " << x_coordinates[0] << " downstream X: " << x_coordinates[1]
                      << " upstream Y: " << y_coordinates[0] << " downstream Y: " << y_coordinates[1] << std::endl;
  StartJunction = -1;
  EndJunction = -1;
  // The append below only adds at the back, so a channel traced earlier would stay in front of the
  // new one if the lists were not emptied here.
  RowSequence.clear();
  ColSequence.clear();
  NodeSequence.clear();

  const int upstream_node = FlowInfo.get_node_index_of_coordinate_point(x_coordinates[0], y_coordinates[0]);
  qel_notice_stream() << "Node index: " << upstream_node << std::endl;
  // Returning here, or at a base level in the first walk, leaves the three lists empty, which is
  // how a caller can tell that no channel was found.
  if (upstream_node == NoDataValue)
  {
    qel_warning_stream()
        << "WARNING: the upstream point is not on a node of the flow routing. Can't get an index channel." << std::endl;
    return;
  }

  auto append = [&](int node) {
    int row = 0, col = 0;
    FlowInfo.retrieve_current_row_and_col(node, row, col);
    NodeSequence.push_back(node);
    RowSequence.push_back(row);
    ColSequence.push_back(col);
  };
  auto area_of = [&](int node) { return FlowInfo.get_DrainageArea_square_m(node); };

  // An upstream point that already drains enough area gives a channel of that single node; the
  // method returns before the downstream point is looked up.
  if (area_of(upstream_node) >= threshold_area)
  {
    append(upstream_node);
    qel_notice_stream() << "At the channel!" << std::endl;
    StartNode = upstream_node;
    EndNode = upstream_node;
    return;
  }

  // The test looks at the receiver, since the current node has already failed it. With areas of
  // 200, 600 and 1500 going downstream and a threshold of 1000, the third node becomes the start.
  int current = upstream_node;
  while (true)
  {
    int receiver = 0;
    FlowInfo.retrieve_receiver_information(current, receiver);
    if (receiver == current)
    {
      qel_warning_stream() << "WARNING: at base level. Can't get an index channel." << std::endl;
      return;
    }
    if (area_of(receiver) >= threshold_area)
    {
      append(receiver);
      qel_notice_stream() << "At the channel!" << std::endl
                          << "Got the starting point, now moving downstream" << std::endl;
      StartNode = receiver;
      break;
    }
    current = receiver;
  }

  // Without a node for the downstream point there is nothing to measure a distance to, so the
  // trace goes on to the base level.
  const int downstream_node = FlowInfo.get_node_index_of_coordinate_point(x_coordinates[1], y_coordinates[1]);
  if (downstream_node == NoDataValue)
    qel_warning_stream() << "WARNING: the downstream point is not on a node of the flow routing." << std::endl;

  // The distance is tested only for nodes appended in this loop, not for the start node.
  current = StartNode;
  while (true)
  {
    int receiver = 0;
    FlowInfo.retrieve_receiver_information(current, receiver);
    // Tested before the append, so the base-level node stands once at the end of the list here,
    // unlike in trace_from_start_to_end, where it stands twice.
    if (receiver == current)
    {
      // Without this stop the trace would never end on a path that passes
      // the end point farther than the threshold distance.
      qel_warning_stream()
          << "WARNING: reached a base level before coming within the threshold distance of the end point." << std::endl;
      EndNode = current;
      return;
    }
    append(receiver);
    current = receiver;
    // The first condition keeps NoDataValue from being passed on as a node. The comparison is
    // strict: a node exactly at the threshold distance does not stop the trace.
    if (downstream_node != NoDataValue &&
        threshold_distance > FlowInfo.get_Euclidian_distance(receiver, downstream_node))
      break;
  }
  qel_notice_stream() << "You are within the threshold distance of the end point!" << std::endl;
  // Reached only through the break above, which follows an append, so the list is not empty.
  EndNode = NodeSequence.back();
}

// ---------------------------------------------------------------------------
// Queries and edits
// ---------------------------------------------------------------------------

void QelIndexChannel::check_position(int position, const std::string& below_message,
                                     const std::string& beyond_message) const
{
  if (position < 0)
    qel_fatal(below_message);
  // A position equal to the node count is already beyond the channel: five nodes allow 0 to 4, and
  // an empty channel allows none.
  if (position >= get_n_nodes_in_channel())
    qel_fatal(beyond_message);
}

int QelIndexChannel::get_node_in_channel(int position) const
{
  if (position < 0)
  {
    qel_warning_stream() << "LINE 330 QelIndexChannel Not in channel!" << std::endl << "Using the 0 node" << std::endl;
    position = 0;
  }
  // After the fallback the position cannot be negative, so only the upper bound can still fail; on
  // an empty channel even position 0 ends the run.
  check_position(position, "LINE 330 QelIndexChannel Not in channel!", "LINE 335 QelIndexChannel Not in channel!");
  return NodeSequence[position];
}

void QelIndexChannel::get_node_row_col_in_channel(int position, int& node, int& row, int& col) const
{
  // Has to come first, because the vector's operator[] does no range check of its own.
  check_position(position, "LINE 355 QelIndexChannel Not in channel!", "LINE 360 QelIndexChannel Not in channel!");
  node = NodeSequence[position];
  row = RowSequence[position];
  col = ColSequence[position];
}

int QelIndexChannel::get_contributing_pixels_at_node(int position, const QelFlowInfo& FlowInfo) const
{
  check_position(position, "LINE 307 QelIndexChannel Not in channel!", "LINE 312 QelIndexChannel Not in channel!");
  const int node = NodeSequence[position];
  // The position check covers only this channel's list. This one covers the index into the
  // contributing nodes, which belongs to the FlowInfo passed in.
  FlowInfo.check_node(node);
  return FlowInfo.get_NContributingNodes()[node];
}

int QelIndexChannel::get_contributing_pixels_at_penultimate_node(const QelFlowInfo& FlowInfo) const
{
  int node = EndNode;
  // A channel of one node (also one from the coordinate form) has no node
  // above its end; the end node stands for it.
  if (EndNode != StartNode && NodeSequence.size() >= 2)
    node = NodeSequence[NodeSequence.size() - 2];
  FlowInfo.check_node(node);
  return FlowInfo.get_NContributingNodes()[node];
}

void QelIndexChannel::get_row_column_of_end_node(const QelFlowInfo& FlowInfo, int& row, int& col) const
{
  FlowInfo.retrieve_current_row_and_col(EndNode, row, col);
}

void QelIndexChannel::truncate_final_node()
{
  // Dropping the only node would leave back() below to read an empty list.
  if (NodeSequence.size() < 2)
  {
    qel_warning_stream() << "Warning, QelIndexChannel::truncate_final_node needs at least two nodes; "
                         << "the channel is left as it is." << std::endl;
    return;
  }
  NodeSequence.pop_back();
  RowSequence.pop_back();
  ColSequence.pop_back();
  // EndNode follows the new last entry. The old junction number belonged to the dropped node, so
  // it is given up as well.
  EndNode = NodeSequence.back();
  EndJunction = NoDataValue;
}

// Works from the channel's own grid header and needs no flow routing. Centres are computed in
// double and narrowed to float, which keeps about seven significant digits of a coordinate.
void QelIndexChannel::get_coordinates_of_channel_nodes(std::vector<float>& x, std::vector<float>& y) const
{
  std::vector<float> xs, ys;
  xs.reserve(NodeSequence.size());
  ys.reserve(NodeSequence.size());
  for (std::size_t i = 0; i < NodeSequence.size(); ++i)
  {
    double x_centre = 0, y_centre = 0;
    get_x_and_y_locations(RowSequence[i], ColSequence[i], x_centre, y_centre);
    xs.push_back(static_cast<float>(x_centre));
    ys.push_back(static_cast<float>(y_centre));
  }
  x.swap(xs);
  y.swap(ys);
}

// Takes rows, columns and centres from FlowInfo instead of the stored lists. An empty channel
// leaves both vectors as they were.
void QelIndexChannel::get_coordinates_of_channel_nodes(std::vector<double>& x, std::vector<double>& y,
                                                       const QelFlowInfo& FlowInfo) const
{
  if (NodeSequence.empty())
  {
    qel_warning_stream() << "Cannot print since you have not calculated channel properties yet." << std::endl;
    return;
  }
  for (const int node : NodeSequence)
  {
    int row = 0, col = 0;
    FlowInfo.retrieve_current_row_and_col(node, row, col);
    double x_centre = 0, y_centre = 0;
    FlowInfo.get_x_and_y_locations(row, col, x_centre, y_centre);
    x.push_back(x_centre);
    y.push_back(y_centre);
  }
}

// ---------------------------------------------------------------------------
// Tables and rasters
// ---------------------------------------------------------------------------

void QelIndexChannel::write_channel_to_csv(std::string path, std::string prefix) const
{
  std::vector<float> x, y;
  get_coordinates_of_channel_nodes(x, y);
  typedef std::size_t I;
  // The record of this schema is just an index into the parallel lists, and id is that index plus
  // one. The lambdas hold x and y by reference, so both vectors must outlive the schema.
  const QelTableSchema<I> schema{
      {"id", [](std::ostream& out, I i) { out << i + 1; }},
      {"x", [&x](std::ostream& out, I i) { out << qel_format_general(x[i], 6); }},
      {"y", [&y](std::ostream& out, I i) { out << qel_format_general(y[i], 6); }},
      {"row", [this](std::ostream& out, I i) { out << RowSequence[i]; }},
      {"column", [this](std::ostream& out, I i) { out << ColSequence[i]; }}};
  QelOutputFile file(path + prefix + "_index_chan.csv");
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    schema.write_row(out, i);
  file.commit();
}

void QelIndexChannel::write_channel_to_csv(std::string path, std::string prefix, const QelFlowInfo& FlowInfo,
                                           const QelRaster& FlowDistance, const QelRaster& Elevation) const
{
  QelCoordinateConverterLLandUTM converter;
  struct Row
  {
      int node, row, col;
      double latitude, longitude, x, y;
  };
  typedef const Row& R;
  // The table has always written the flow distance and elevation of its first
  // row with six significant digits and every later number with nine.
  int raster_digits = 6;
  const QelTableSchema<Row> schema{
      {"id", [](std::ostream& out, R r) { out << r.node; }},
      {"row", [](std::ostream& out, R r) { out << r.row; }},
      {"column", [](std::ostream& out, R r) { out << r.col; }},
      {"flow_distance",
       [&](std::ostream& out, R r) { out << qel_format_general(FlowDistance.get_data_element(r.row, r.col), raster_digits); }},
      {"elevation",
       [&](std::ostream& out, R r) { out << qel_format_general(Elevation.get_data_element(r.row, r.col), raster_digits); }},
      {"latitude", [](std::ostream& out, R r) { out << qel_format_general(r.latitude, 9); }},
      {"longitude", [](std::ostream& out, R r) { out << qel_format_general(r.longitude, 9); }},
      {"x", [](std::ostream& out, R r) { out << qel_format_general(r.x, 9); }},
      {"y", [](std::ostream& out, R r) { out << qel_format_general(r.y, 9); }}};
  QelOutputFile file(path + prefix + "_index_chan.csv");
  std::ostream& out = file.stream();
  schema.write_header(out);
  if (NodeSequence.empty())
    qel_warning_stream() << "Cannot print since you have not calculated channel properties yet." << std::endl;
  for (const int node : NodeSequence)
  {
    // The values follow the order of Row's members; the node is known already and the zeros are
    // filled in by the three calls below.
    Row r{node, 0, 0, 0, 0, 0, 0};
    FlowInfo.retrieve_current_row_and_col(node, r.row, r.col);
    FlowInfo.get_lat_and_long_locations(r.row, r.col, r.latitude, r.longitude, converter);
    FlowInfo.get_x_and_y_locations(r.row, r.col, r.x, r.y);
    schema.write_row(out, r);
    // The two raster columns captured this variable by reference, so the assignment takes effect
    // from the second row on.
    raster_digits = 9;
  }
  file.commit();
}

// The grid is indexed directly and must therefore span the channel's rows and columns. The callers
// in this class see to that by comparing sizes or by allocating NRows by NCols.
void QelIndexChannel::mark_cells(TNT::Array2D<int>& grid, bool write_node_index) const
{
  for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    grid[RowSequence[i]][ColSequence[i]] = write_node_index ? NodeSequence[i] : 1;
}

QelIndexRaster QelIndexChannel::raster_of(const TNT::Array2D<int>& grid) const
{
  return QelIndexRaster(grid_header(), grid);
}

void QelIndexChannel::append_index_channel_to_index_raster(QelIndexRaster& Raster) const
{
  qel_notice_stream() << "NRows: " << NRows << " NCols: " << NCols << std::endl;
  // Only the row and column counts are compared, which is what mark_cells needs to stay inside the
  // grid.
  if (Raster.get_NRows() != NRows || Raster.get_NCols() != NCols)
    qel_fatal("\nFATAL ERROR: QelIndexChannel::append_index_channel_to_index_raster needs a raster of the "
              "channel's grid (" + std::to_string(NRows) + " x " + std::to_string(NCols) + ").");
  TNT::Array2D<int> grid = Raster.get_RasterData();
  mark_cells(grid, false);
  // The result carries the channel's grid header; cells off the channel keep the values they had.
  Raster = raster_of(grid);
}

QelIndexRaster QelIndexChannel::print_index_channel_to_index_raster() const
{
  qel_notice_stream() << "NRows: " << NRows << " NCols: " << NCols << std::endl;
  TNT::Array2D<int> grid(NRows, NCols, NoDataValue);
  mark_cells(grid, false);
  return raster_of(grid);
}
