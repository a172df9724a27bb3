// QelFlowInfo: labels spread along the network (tags copied upslope or
// downslope of tagged cells, basins tagged by their base level, tributary
// areas by the channel node they join), the nodes whose upslope area reaches
// the edge of the data, a basin clipped out of a raster and a value written
// into a basin.
//
// Each spreading operation is one pass over the stack, or walks that stop
// where an earlier walk has already settled everything below, so the cost
// stays linear in the size of the network.
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

void QelFlowInfo::check_tag_grid(int nrows, int ncols, const std::string& operation) const
{
  if (nrows != NRows || ncols != NCols)
    qel_fatal("Fatal error. You are trying to make a tagged raster using QelFlowInfo::" + operation +
              "\nbut the raster and the flow info object do not have the same rows and columns.");
}

QelIndexRaster QelFlowInfo::tag_nodes_upstream_of_baselevel(const QelIndexRaster& tags) const
{
  check_tag_grid(tags.get_NRows(), tags.get_NCols(), "tag_nodes_upstream_of_baselevel");
  const int tag_nodata = tags.get_NoDataValue();
  TNT::Array2D<int> tagged(NRows, NCols, tag_nodata);
  for (std::size_t i = 0; i < BaseLevelNodes.size(); ++i)
  {
    qel_notice_stream() << "baselevel: " << i << std::endl;
    const int base_level = BaseLevelNodes[i];
    const int tag = tags.get_data_element(row_of_node(base_level), col_of_node(base_level));
    if (tag == tag_nodata)
      continue;
    const int first = stack_positions()[base_level];
    for (int position = first; position < first + NContributingNodes[base_level]; ++position)
      tagged[row_of_node(SVector[position])][col_of_node(SVector[position])] = tag;
  }
  return index_raster_with_nodata(tagged, tag_nodata);
}

// Of the tagged nodes at or below a node, the nearest one has the largest
// flow distance, so it is the one that passes the distance test if any does,
// and it also comes last in stack order, so its tag is the one that stays.
// One forward pass carries the nearest tagged node down to up.
QelIndexRaster QelFlowInfo::tag_upstream_nodes(const QelIndexRaster& tags, float max_distance) const
{
  check_tag_grid(tags.get_NRows(), tags.get_NCols(), "tag_upslope_nodes");
  const int tag_nodata = tags.get_NoDataValue();
  const TNT::Array2D<float> distance = distance_from_outlet().get_RasterData_shared();
  std::vector<int> nearest_tagged(NDataNodes, -1);
  TNT::Array2D<int> tagged(NRows, NCols, tag_nodata);
  for (int position = 0; position < NDataNodes; ++position)
  {
    const int node = SVector[position];
    const int row = row_of_node(node);
    const int col = col_of_node(node);
    const int receiver = Receivers[node];
    if (tags.get_data_element(row, col) != tag_nodata)
      nearest_tagged[node] = node;
    else if (receiver != node)
      nearest_tagged[node] = nearest_tagged[receiver];
    const int source = nearest_tagged[node];
    if (source >= 0 && max_distance > distance[row][col] - distance[row_of_node(source)][col_of_node(source)])
      tagged[row][col] = tags.get_data_element(row_of_node(source), col_of_node(source));
  }
  return index_raster_with_nodata(tagged, tag_nodata);
}

// Where several walks reach a node, the tag of the walk that starts last in
// stack order stays. Walking in reverse stack order, the first tag written
// is therefore final. A walk also stops at a node that an earlier walk passed
// when that walk started no farther from the outlet (its distance limit then
// reaches at least as far down) or went on to the base level: everything
// below is settled. `reach` keeps, per node, the smallest start distance of
// the walks that passed it (minus infinity once one reached the base level).
QelIndexRaster QelFlowInfo::tag_downstream_nodes(const QelIndexRaster& tags, float max_distance) const
{
  check_tag_grid(tags.get_NRows(), tags.get_NCols(), "tag_downstream_nodes");
  const int tag_nodata = tags.get_NoDataValue();
  const TNT::Array2D<float> distance = distance_from_outlet().get_RasterData_shared();
  auto distance_of = [&](int node) { return distance[row_of_node(node)][col_of_node(node)]; };

  std::vector<int> tagged_nodes;
  for (int position = 0; position < NDataNodes; ++position)
  {
    const int node = SVector[position];
    if (tags.get_data_element(row_of_node(node), col_of_node(node)) != tag_nodata)
      tagged_nodes.push_back(node);
  }

  const float infinity = std::numeric_limits<float>::infinity();
  std::vector<float> reach(NDataNodes, infinity);
  std::vector<char> written(NDataNodes, 0);
  std::vector<int> passed;
  TNT::Array2D<int> tagged(NRows, NCols, tag_nodata);
  for (std::size_t k = tagged_nodes.size(); k-- > 0;)
  {
    const int start = tagged_nodes[k];
    const float start_distance = distance_of(start);
    const int tag = tags.get_data_element(row_of_node(start), col_of_node(start));
    float settled_from = start_distance;
    passed.clear();
    int node = Receivers[start];
    if (node == start)
      continue;
    while (true)
    {
      if (reach[node] <= start_distance)
      {
        settled_from = reach[node];
        break;
      }
      if (!(max_distance > start_distance - distance_of(node)))
        break;
      if (!written[node])
      {
        tagged[row_of_node(node)][col_of_node(node)] = tag;
        written[node] = 1;
      }
      passed.push_back(node);
      if (Receivers[node] == node)
      {
        settled_from = -infinity;
        break;
      }
      node = Receivers[node];
    }
    for (int passed_node : passed)
      reach[passed_node] = std::min(reach[passed_node], settled_from);
  }
  return index_raster_with_nodata(tagged, tag_nodata);
}

QelIndexRaster QelFlowInfo::tag_donor_pixels_exclude_nodelist(std::vector<int> nodes, std::vector<int> tags) const
{
  if (nodes.size() != tags.size())
    qel_fatal("\nFATAL ERROR: QelFlowInfo::tag_donor_pixels_exclude_nodelist was given " +
              std::to_string(nodes.size()) + " nodes and " + std::to_string(tags.size()) +
              " tags; every node needs one tag.");
  const std::unordered_set<int> listed(nodes.begin(), nodes.end());
  TNT::Array2D<int> donor_tags(NRows, NCols, NoDataValue);
  // Points off the grid or on nodata come as the nodata value: skipped.
  std::size_t off_routing = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    if (nodes[i] < 0 || nodes[i] >= NDataNodes)
    {
      ++off_routing;
      continue;
    }
    for (const int donor : donor_list_of_node(nodes[i]))
    {
      if (listed.count(donor) == 0)
        donor_tags[row_of_node(donor)][col_of_node(donor)] = tags[i];
    }
  }
  if (off_routing > 0)
    qel_warning_stream().counting(static_cast<long long>(off_routing))
        << "WARNING: " << off_routing << " of the " << nodes.size()
        << " listed nodes are not on the flow routing (points off the grid or on nodata); they are skipped."
        << std::endl;
  return tag_upstream_nodes(index_raster_with_nodata(donor_tags, NoDataValue), 1e12f);
}

QelIndexRaster QelFlowInfo::find_cells_influenced_by_nodata(const QelIndexRaster& flags,
                                                            const QelRaster& topography) const
{
  check_same_grid(flags);
  check_same_grid(topography);
  const float nodata = static_cast<float>(NoDataValue);
  TNT::Array2D<int> influenced(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (topography.get_data_element(row, col) != nodata)
        influenced[row][col] = 0;

  // A walk stops at the first cell already marked: everything below it is.
  for (int node = 0; node < NDataNodes; ++node)
  {
    if (influenced[row_of_node(node)][col_of_node(node)] == 1 ||
        flags.get_data_element(row_of_node(node), col_of_node(node)) != 1)
      continue;
    int current = node;
    while (true)
    {
      influenced[row_of_node(current)][col_of_node(current)] = 1;
      const int receiver = Receivers[current];
      if (receiver == current || influenced[row_of_node(receiver)][col_of_node(receiver)] == 1)
        break;
      current = receiver;
    }
  }
  return index_raster_with_nodata(influenced, NoDataValue);
}

bool QelFlowInfo::touches_border_or_nodata(int node, const QelRaster& topography, float nodata,
                                           bool own_cell_counts) const
{
  if (is_on_grid_border(node))
    return true;
  const int row = row_of_node(node);
  const int col = col_of_node(node);
  if (own_cell_counts && topography.get_data_element(row, col) == nodata)
    return true;
  for (int k = 0; k < 8; ++k)
    if (topography.get_data_element(row + QelD8::RowOffset[k], col + QelD8::ColOffset[k]) == nodata)
      return true;
  return false;
}

std::vector<char> QelFlowInfo::influenced_from_upslope(const QelRaster& topography, float nodata,
                                                       bool own_cell_counts) const
{
  std::vector<char> influenced(NDataNodes, 0);
  for (int node = 0; node < NDataNodes; ++node)
    influenced[node] = touches_border_or_nodata(node, topography, nodata, own_cell_counts);
  for (int position = NDataNodes - 1; position >= 0; --position)
  {
    const int node = SVector[position];
    if (influenced[node])
      influenced[Receivers[node]] = 1;
  }
  return influenced;
}

bool QelFlowInfo::is_upstream_influenced_by_nodata(int node, const QelRaster& topography) const
{
  check_node(node);
  check_same_grid(topography);
  const float nodata = static_cast<float>(topography.get_NoDataValue());
  const int first = stack_positions()[node];
  for (int position = first; position < first + NContributingNodes[node]; ++position)
    if (touches_border_or_nodata(SVector[position], topography, nodata, true))
      return true;
  return false;
}

QelRaster QelFlowInfo::remove_nodes_influneced_by_edge(const QelRaster& topography) const
{
  check_same_grid(topography);
  const std::vector<char> influenced =
      influenced_from_upslope(topography, static_cast<float>(NoDataValue), false);
  TNT::Array2D<float> trimmed = topography.get_RasterData();
  for (int node = 0; node < NDataNodes; ++node)
    if (influenced[node])
      trimmed[row_of_node(node)][col_of_node(node)] = static_cast<float>(NoDataValue);
  return QelRaster(topography.grid_header(), trimmed);
}

QelRaster QelFlowInfo::find_nodes_not_influenced_by_edge_draining_to_nodelist(std::vector<int> nodes,
                                                                              const QelRaster& topography) const
{
  check_accumulation_grid(topography, true,
                          "Warning!!, QelFlowInfo::find_nodes_not_influenced_by_edge_draining_to_nodelist");
  const int topography_nodata = topography.get_NoDataValue();
  TNT::Array2D<float> kept(NRows, NCols, static_cast<float>(topography_nodata));
  qel_notice_stream() << "I am trying to isolate nodes draining to a fixed channel that are not influenced by nodata."
                      << std::endl
                      << "I am programmed in a rather rudimentary, brute force way. It may take some time. "
                      << std::endl
                      << "I need to process " << nodes.size() << " nodes." << std::endl;

  const std::unordered_set<int> listed(nodes.begin(), nodes.end());
  const std::vector<char> influenced =
      influenced_from_upslope(topography, static_cast<float>(topography_nodata), true);
  auto keep = [&](int node) {
    kept[row_of_node(node)][col_of_node(node)] = topography.get_data_element(row_of_node(node), col_of_node(node));
  };
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    const int node = nodes[i];
    if (node == NoDataValue)
    {
      qel_warning_stream() << "This nodeindex has a nodata value" << std::endl;
      continue;
    }
    if (i % 500 == 0)
      qel_progress_stream() << "Node " << i << " of " << nodes.size() << std::endl;
    check_node(node);
    keep(node);
    for (const int donor : donor_list_of_node(node))
    {
      if (listed.count(donor) != 0 || influenced[donor])
        continue;
      const int first = stack_positions()[donor];
      for (int position = first; position < first + NContributingNodes[donor]; ++position)
        keep(SVector[position]);
    }
  }
  return raster_with_nodata(kept, topography_nodata);
}

QelRaster QelFlowInfo::get_raster_draining_to_node(int node, const QelRaster& raster) const
{
  check_node(node);
  check_same_grid(raster);
  const int first = stack_positions()[node];
  const int end = first + NContributingNodes[node];
  int top = 0, bottom = 0, left = 0, right = 0;
  upslope_cell_range(node, top, bottom, left, right);
  const int clip_rows = bottom - top + 1;
  const int clip_cols = right - left + 1;
  TNT::Array2D<float> clip(clip_rows, clip_cols, static_cast<float>(NoDataValue));
  for (int position = first; position < end; ++position)
  {
    const int row = row_of_node(SVector[position]);
    const int col = col_of_node(SVector[position]);
    clip[row - top][col - left] = raster.get_data_element(row, col);
  }
  return QelRaster(grid_header().window(top, left, clip_rows, clip_cols), clip);
}

void QelFlowInfo::replace_upstream_pixels_with_value(QelRaster& raster, int node, float value, bool overwrite) const
{
  check_tag_grid(raster.get_NRows(), raster.get_NCols(), "tag_upslope_nodes");
  check_node(node);
  const float nodata = static_cast<float>(raster.get_NoDataValue());
  const int first = stack_positions()[node];
  for (int position = first; position < first + NContributingNodes[node]; ++position)
  {
    const int row = row_of_node(SVector[position]);
    const int col = col_of_node(SVector[position]);
    if (overwrite || raster.get_data_element(row, col) == nodata)
      raster.set_data_element(row, col, value);
  }
}
