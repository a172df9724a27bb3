// Construction, key and node lookups, coordinates and the getters of the
// chi-analysis store.
#include "chi/QelChiTools.hpp"

#include "chi/QelChiToolsInternal.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

// ===========================================================================
// Construction
// ===========================================================================

void QelChiTools::create(const QelFlowInfo& flow) { copy_grid_header(flow); }

void QelChiTools::create(const QelIndexRaster& raster) { copy_grid_header(raster); }

void QelChiTools::create(const QelRaster& raster) { copy_grid_header(raster); }

void QelChiTools::create(const QelJunctionNetwork& network) { copy_grid_header(network); }

void QelChiTools::reset_data_maps()
{
  MChiMap.clear();
  BChiMap.clear();
  ElevationMap.clear();
  ChiMap.clear();
  FlowDistanceMap.clear();
  DrainageAreaMap.clear();
  // An empty sequence goes through set_node_sequence, not a plain clear, so the shared key set and
  // the position index are emptied along with it. Otherwise lookups by node would still return
  // positions in the old sequence.
  set_node_sequence({});
}

void QelChiTools::set_node_sequence(std::vector<int> nodes)
{
  NodeSequence = std::move(nodes);
  // The key set is built from the member because the argument has just been moved from. It must
  // exist before the position index below, which is stored on it.
  SequenceKeys = std::make_shared<const QelNodeKeySet>(NodeSequence);
  // Listed from the last position to the first, each node keeps its first.
  std::vector<int> reversed(NodeSequence.rbegin(), NodeSequence.rend());
  std::vector<int> positions(reversed.size());
  // For the sequence 7, 4, 7 the reversed nodes are 7, 4, 7 with positions 2, 1, 0. Node 7 is
  // given 2 and then 0, and the later value stays.
  for (std::size_t i = 0; i < positions.size(); ++i)
    positions[i] = static_cast<int>(positions.size() - 1 - i);
  FirstPositionOfNode.assign(SequenceKeys, reversed, positions);
}

// ===========================================================================
// Channel and key lookups
// ===========================================================================

int QelChiTools::get_source_from_source_key(int source_key) const
{
  // The last source node (in ascending order) that holds the key.
  int source_node = -9999;
  // The map runs from node to key, so finding a key means scanning every entry. -9999 can mark
  // "not found" because node indices are not negative.
  for (const auto& entry : SourceNodeKeyMap)
    if (entry.second == source_key)
      source_node = entry.first;
  if (source_node == -9999)
    qel_fatal("QelChiTools::get_starting_node_of_source \nFATAL ERROR: This source is not in the channel network. "
              "Source is: " + std::to_string(source_key));
  return source_node;
}

int QelChiTools::get_starting_node_of_source(int source_key) const
{
  const int source_node = get_source_from_source_key(source_key);
  // A source node that an earlier channel owns, or that no channel took, has
  // no position of its own: NoDataValue.
  return FirstPositionOfNode.get(source_node, NoDataValue);
}

int QelChiTools::get_ending_node_of_source(const QelFlowInfo& flow, int source_key) const
{
  const int source_node = get_source_from_source_key(source_key);
  const int position = FirstPositionOfNode.get(source_node, NoDataValue);
  // Without a stored position the channel has no nodes to walk, so its source node is the answer.
  // A source node owned by another channel gives the same result through the key test in the loop.
  if (position == NoDataValue)
    return source_node;
  // A channel's nodes lie together in NodeSequence, so the walk needs no more steps than there are
  // entries from its start to the end. With 10 entries and a start at position 6 that is 4 steps,
  // just enough to leave a last channel of 4 nodes. The limit also ends the walk if the receivers
  // ever form a loop.
  const long step_limit = static_cast<long>(NodeSequence.size()) - position;
  int node = source_node;
  long steps = 0;
  while (steps < step_limit)
  {
    const int* key = SourceKeysMap.find(node);
    // The key is tested after each move, so the walk stops on the first node outside the channel,
    // not on the channel's last own node.
    if (key == nullptr || *key != source_key)
      break;
    int receiver = 0;
    flow.retrieve_receiver_information(node, receiver);
    // A base-level node is its own receiver, so the walk can go no further.
    if (receiver == node)
      break;
    node = receiver;
    ++steps;
  }
  return node;
}

std::map<int, int> QelChiTools::get_outlet_node_from_basin_key_map() const
{
  std::map<int, int> outlets;
  // Nodes come in ascending order, so if two shared a key the higher one would be kept.
  for (const auto& entry : BaselevelNodeKeyMap)
    outlets[entry.second] = entry.first;
  return outlets;
}

int QelChiTools::get_basin_key_from_outlet_node(int node) const
{
  return BaselevelKeysMap.get(node, NoDataValue);
}

// Channels with basin keys 0, 0, 0, 1, 1 give counts 3, 2 and starts 0, 3. Keys 0, 1, 0 give three
// runs, so a run's index equals its basin key only while each basin's channels are adjacent and in
// key order.
void QelChiTools::baselevel_and_source_splitter(std::vector<int>& n_sources_per_basin, std::vector<int>& start_index)
{
  n_sources_per_basin.clear();
  start_index.clear();
  int previous_key = 0;
  int count = 0;
  for (std::size_t i = 0; i < OrderedSourceNodes.size(); ++i)
  {
    // This read adds a missing source node with key 0, so the method cannot be const.
    const int key = BaselevelKeysMap[OrderedSourceNodes[i]];
    // The first channel needs its own test because previous_key starts at 0, which is a valid key.
    // Without it a first basin with key 0 would never open a run.
    if (i == 0 || key != previous_key)
    {
      if (i != 0)
        n_sources_per_basin.push_back(count);
      start_index.push_back(static_cast<int>(i));
      count = 1;
    }
    else
      ++count;
    previous_key = key;
  }
  // No channels: no run was opened, so none is closed.
  if (!OrderedSourceNodes.empty())
    n_sources_per_basin.push_back(count);
}

void QelChiTools::print_basin_and_source_indexing_to_screen()
{
  qel_notice_stream() << "\n\n=============\nprinting for debugging\n";
  for (int source : OrderedSourceNodes)
    qel_notice_stream() << "Source number is: " << source << " and baselelvel: " << BaselevelKeysMap[source] << "\n";

  std::vector<int> counts, starts;
  baselevel_and_source_splitter(counts, starts);
  qel_notice_stream() << "\n\n============\n";
  qel_notice_stream() << "n_bl: " << starts.size() << "\n";
  for (std::size_t i = 0; i < starts.size(); ++i)
  {
    // There can be more runs than baselevel nodes when a basin's channels are not adjacent, so the
    // index is checked before the read.
    const int baselevel = i < OrderedBaselevelNodes.size() ? OrderedBaselevelNodes[i] : NoDataValue;
    qel_notice_stream() << "Baselevel node is: " << baselevel << " n sources: " << counts[i]
                        << " start_index: " << starts[i] << "\n";
  }

  qel_notice_stream() << "\n\n============\nLet me get the numbering for you by basin\n";
  for (std::size_t i = 0; i < OrderedSourceNodes.size() && i < SourceIndexInBasin.size(); ++i)
    qel_notice_stream() << "Renumbered source key is: " << SourceIndexInBasin[i] << "\n";

  qel_notice_stream() << "\n\n========\nsources and keys\n";
  for (const auto& entry : SourceNodeKeyMap)
    qel_notice_stream() << "source is: " << entry.first << " and key is: " << entry.second << "\n";
}

std::vector<int> QelChiTools::get_vecnode_river_from_extent(int first_node, int last_node,
                                                            std::vector<int> nodes) const
{
  std::vector<int> river;
  bool copying = false;
  for (int node : nodes)
  {
    if (node == first_node)
      copying = true;
    if (copying)
    {
      river.push_back(node);
      // The test follows the copy, so last_node is included and equal end nodes give a run of one.
      // From 5, 8, 3, 9 with ends 8 and 3 the result is 8, 3. If last_node does not follow,
      // copying continues to the end of the list.
      if (node == last_node)
        copying = false;
    }
  }
  return river;
}

// ===========================================================================
// Coordinates
// ===========================================================================

void QelChiTools::get_lat_and_long_locations_from_coordinate(float easting, float northing, double& latitude,
                                                             double& longitude,
                                                             QelCoordinateConverterLLandUTM converter) const
{
  get_lat_and_long_of_point(easting, northing, latitude, longitude, converter);
}

// ===========================================================================
// Getters of the data maps
// ===========================================================================

std::map<std::string, QelNodeMap<float>> QelChiTools::get_data_maps() const
{
  std::map<std::string, QelNodeMap<float>> maps;
  maps["flow_distance"] = FlowDistanceMap;
  maps["elevation"] = ElevationMap;
  maps["chi"] = ChiMap;
  maps["DA"] = DrainageAreaMap;
  maps["m_chi"] = MChiMap;
  QelNodeMap<float>& source_keys = maps["SK"];
  for (const auto& entry : SourceKeysMap)
    source_keys[entry.first] = static_cast<float>(entry.second);
  return maps;
}

std::map<std::string, std::vector<int>> QelChiTools::get_integer_vecdata_for_m_chi(const QelFlowInfo& flow)
{
  std::map<std::string, std::vector<int>> data;
  // References into a std::map stay valid when other keys are inserted, so the columns can be
  // filled in place.
  std::vector<int>& rows = data["row"];
  std::vector<int>& cols = data["col"];
  for (int node : NodeSequence)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    rows.push_back(row);
    cols.push_back(col);
  }
  // Element i of every column belongs to NodeSequence[i], so all columns must be gathered in this
  // one order.
  data["nodeID"] = NodeSequence;
  data["source_key"] = SourceKeysMap.values_at(NodeSequence);
  data["basin_key"] = BaselevelKeysMap.values_at(NodeSequence);
  return data;
}

std::map<std::string, std::vector<float>> QelChiTools::get_float_vecdata_for_m_chi(const QelFlowInfo& flow)
{
  std::map<std::string, std::vector<float>> data;
  std::vector<float>& xs = data["x"];
  std::vector<float>& ys = data["y"];
  for (int node : NodeSequence)
  {
    float x = 0, y = 0;
    flow.get_x_and_y_from_current_node(node, x, y);
    xs.push_back(x);
    ys.push_back(y);
  }
  data["m_chi"] = MChiMap.values_at(NodeSequence);
  data["b_chi"] = BChiMap.values_at(NodeSequence);
  data["elevation"] = ElevationMap.values_at(NodeSequence);
  data["drainage_area"] = DrainageAreaMap.values_at(NodeSequence);
  data["flow_distance"] = FlowDistanceMap.values_at(NodeSequence);
  data["chi"] = ChiMap.values_at(NodeSequence);
  // reset_data_maps does not empty this map, so it can hold values from an earlier fit. A node
  // without an entry reads as 0, which looks the same as a true elevation of 0.
  data["segmented_elevation"] = SegmentedElevationMap.values_at(NodeSequence);
  return data;
}
