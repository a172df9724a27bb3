// QelFlowInfo: the network laid out as grids (node indices, directions,
// contributing nodes, drainage area), masks of upslope areas and marks on
// listed nodes and channel tips.
#include "flow/QelFlowInfo.hpp"

#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Power-of-two direction codes, indexed by D8 direction code (N 64, NE 128, E 1, ...).
constexpr int PowerOfTwoCode[8] = {64, 128, 1, 2, 4, 8, 16, 32};

// Shared by the writer that counts listed nodes and the one that stores list positions. Both skip
// the bad index and carry on with the rest of the list.
void warn_not_a_node()
{
  qel_warning_stream() << "WARNING: QelFlowInfo::write_NodeIndexVector_to_QelIndexRaster"
                       << " node index does not exist!" << std::endl;
}
}  // namespace

// The caller provides room for NCols ints. The row is filled with nodata first because the visit
// only touches cells that hold a node.
void QelFlowInfo::node_index_row(int row, int* nodes) const
{
  std::fill(nodes, nodes + NCols, NoDataValue);
  Numbering.for_each_node_cell_in_row(row, [&](int node, int, int col) { nodes[col] = node; });
}

// node_index_row writes each cell of its row, so nothing here depends on what the new grid holds
// at first.
TNT::Array2D<int> QelFlowInfo::get_NodeIndex() const
{
  TNT::Array2D<int> nodes = qel_large_grid<int>(NRows, NCols);
  for (int row = 0; row < NRows; ++row)
    node_index_row(row, nodes[row]);
  return nodes;
}

QelIndexRaster QelFlowInfo::write_NodeIndex_to_QelIndexRaster() const
{
  qel_notice_stream() << "NRows: " << NRows << " and NCols: " << NCols << std::endl;
  return index_raster_of(get_NodeIndex());
}

// Directions are stored in 8 bits with NoDirection as the mark for an empty cell. A nodata value
// such as -9999 does not fit in 8 bits, so it is put in only here, as the codes are widened to
// int.
void QelFlowInfo::flow_direction_row(int row, int* directions) const
{
  const std::int8_t* direction = FlowDirection[row];
  for (int col = 0; col < NCols; ++col)
    directions[col] = direction[col] == NoDirection ? NoDataValue : direction[col];
}

TNT::Array2D<int> QelFlowInfo::get_FlowDirection() const
{
  TNT::Array2D<int> directions = qel_large_grid<int>(NRows, NCols);
  for (int row = 0; row < NRows; ++row)
    flow_direction_row(row, directions[row]);
  return directions;
}

QelIndexRaster QelFlowInfo::write_FlowDirection_to_QelIndexRaster() const
{
  return index_raster_of(get_FlowDirection());
}

QelIndexRaster QelFlowInfo::write_FlowDirection_to_QelIndexRaster_Arcformat() const
{
  TNT::Array2D<int> codes(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
  {
    for (int col = 0; col < NCols; ++col)
    {
      if (!is_node_cell(row, col))
        continue;
      const int direction = FlowDirection[row][col];
      // Direction 2 becomes 1 and direction 7 becomes 32. A node whose code lies outside 0 to 7,
      // such as -1, has no entry in the table and is written as 0, while cells without a node keep
      // nodata.
      codes[row][col] = (direction >= 0 && direction < 8) ? PowerOfTwoCode[direction] : 0;
    }
  }
  return index_raster_of(codes);
}

// Works from its arguments alone, not from the stored network. Cells holding a node are recognised
// in one of two ways, depending on whether the nodata value could be mistaken for a direction:
// -9999 takes the short way, 0 or -1 the one through the node index.
void QelFlowInfo::derive_flow_length_code_row(const TNT::Array2D<int>& flow_direction,
                                              const TNT::Array2D<int>& node_index, const std::vector<int>& node_row,
                                              const std::vector<int>& node_col, int ndv, int row, int* codes)
{
  const int ncols = flow_direction.dim2();
  if (ncols <= 0)
    return;
  const int* direction = flow_direction[row];
  // With a nodata value outside -1..7 the direction alone tells a node's
  // cell (a code from -1 to 7) from a nodata cell.
  if (ndv < -1 || ndv > 7)
  {
    for (int col = 0; col < ncols; ++col)
    {
      const int d = direction[col];
      codes[col] = d >= -1 && d <= 7 ? flow_length_code_of_direction(d) : ndv;
    }
    return;
  }
  // Here nodata is itself a possible direction, so the direction cannot settle the matter: with a
  // nodata value of 0, a 0 may be a real direction or an empty cell.
  const int* index = node_index[row];
  const auto n_nodes = static_cast<long long>(node_row.size());
  for (int col = 0; col < ncols; ++col)
  {
    const int node = index[col];
    // The range tests come first because the node then indexes both tables. Comparing the row and
    // column catches a nodata value that is also a valid node number: with nodata 0, an empty cell
    // reads as node 0, but the tables place node 0 at another cell.
    const bool holds_node = node >= 0 && node < n_nodes && node_row[node] == row && node_col[node] == col;
    codes[col] = holds_node ? flow_length_code_of_direction(direction[col]) : ndv;
  }
}

// The stored directions carry their own NoDirection mark, so this version needs no node index to
// tell empty cells apart, whatever the nodata value is.
void QelFlowInfo::flow_length_code_row(int row, int* codes) const
{
  const std::int8_t* direction = FlowDirection[row];
  for (int col = 0; col < NCols; ++col)
    codes[col] = direction[col] == NoDirection ? NoDataValue : flow_length_code_of_direction(direction[col]);
}

TNT::Array2D<int> QelFlowInfo::get_FlowLengthCode() const
{
  TNT::Array2D<int> codes = qel_large_grid<int>(NRows, NCols);
  for (int row = 0; row < NRows; ++row)
    flow_length_code_row(row, codes[row]);
  return codes;
}

QelIndexRaster QelFlowInfo::write_FlowLengthCode_to_QelIndexRaster() const
{
  return index_raster_of(get_FlowLengthCode());
}

QelIndexRaster QelFlowInfo::write_NContributingNodes_to_QelIndexRaster() const
{
  TNT::Array2D<int> counts(NRows, NCols, NoDataValue);
  for_each_node_cell([&](int node, int row, int col) { counts[row][col] = NContributingNodes[node]; });
  return index_raster_of(counts);
}

// One backward pass over the stack: every donor is finished before its receiver.
QelIndexRaster QelFlowInfo::calculate_n_pixels_contributing_from_upslope() const
{
  std::vector<int> upslope(NDataNodes, 0);
  for (int position = NDataNodes - 1; position >= 0; --position)
  {
    const int node = SVector[position];
    const int receiver = Receivers[node];
    // A donor passes on its own upslope count plus one for itself, so a node is not counted in its
    // own total: a chain of three nodes gives 0, 1 and 2 going downstream. A base level is left
    // out because it would add its count to itself.
    if (receiver != node)
      upslope[receiver] += upslope[node] + 1;
  }
  TNT::Array2D<int> counts(NRows, NCols, NoDataValue);
  for_each_node_cell([&](int node, int row, int col) { counts[row][col] = upslope[node]; });
  return index_raster_of(counts);
}

QelRaster QelFlowInfo::write_DrainageArea_to_QelRaster() const
{
  TNT::Array2D<float> area(NRows, NCols, static_cast<float>(NoDataValue));
  for_each_node_cell([&](int node, int row, int col) {
    area[row][col] = area_of_cells_size_by_size(NContributingNodes[node]);
  });
  return raster_of(area);
}

// Only one row of values is held at a time, so the area raster is written without building a full
// grid in memory.
void QelFlowInfo::write_drainage_area_raster(const std::string& base_name, const std::string& extension) const
{
  QelRasterRowFile file = QelRaster::raster_row_file(grid_header(), base_name, extension);
  std::vector<float> cells(static_cast<std::size_t>(NCols));
  for (int row = 0; row < NRows; ++row)
  {
    // Nodes are numbered along the rows, so a row's data cells hold its
    // nodes in order.
    int node = Numbering.row_first_node(row);
    // The node number moves on only at data cells. In a row whose first node is 12, the cells
    // data, nodata, data take node 12, nodata and node 13; advancing on the empty cell would shift
    // the rest of the row.
    for (int col = 0; col < NCols; ++col)
      cells[static_cast<std::size_t>(col)] =
          FlowDirection[row][col] == NoDirection
              ? static_cast<float>(NoDataValue)
              : (static_cast<float>(NContributingNodes[node++]) * DataResolution) * DataResolution;
    file.write_row(cells.data());
  }
  file.commit();
}

// Each cell ends up with the number of times its node is listed: a list that names node 7 three
// times gives 3 there. Cells of unlisted nodes stay nodata.
QelIndexRaster QelFlowInfo::write_NodeIndexVector_to_QelIndexRaster(const std::vector<int>& nodeindexvec) const
{
  TNT::Array2D<int> counts(NRows, NCols, NoDataValue);
  for (int node : nodeindexvec)
  {
    if (node < 0 || node >= NDataNodes)
    {
      warn_not_a_node();
      continue;
    }
    int row = 0, col = 0;
    cell_of_node(node, row, col);
    int& cell = counts[row][col];
    // The first hit replaces nodata with 1, since adding to a nodata value of -9999 would give
    // -9998.
    cell = (cell == NoDataValue) ? 1 : cell + 1;
  }
  return index_raster_of(counts);
}

// Stores the position in the list, counted from 0, and a repeated node keeps its last one: for the
// list 4, 9, 4 the cell of node 4 holds 2 and that of node 9 holds 1.
QelIndexRaster QelFlowInfo::write_NodeIndexVector_to_QelIndexRaster_Unique(const std::vector<int>& nodeindexvec) const
{
  TNT::Array2D<int> positions(NRows, NCols, NoDataValue);
  for (std::size_t position = 0; position < nodeindexvec.size(); ++position)
  {
    const int node = nodeindexvec[position];
    if (node < 0 || node >= NDataNodes)
    {
      warn_not_a_node();
      continue;
    }
    int row = 0, col = 0;
    cell_of_node(node, row, col);
    positions[row][col] = static_cast<int>(position);
  }
  return index_raster_of(positions);
}

QelRaster QelFlowInfo::get_upslope_node_mask(std::vector<int> source_nodes) const
{
  return get_upslope_node_mask(source_nodes, std::vector<float>(source_nodes.size(), 1.0f));
}

QelRaster QelFlowInfo::get_upslope_node_mask(std::vector<int> source_nodes, std::vector<float> node_values) const
{
  TNT::Array2D<float> mask(NRows, NCols, static_cast<float>(NoDataValue));
  // Values are paired with sources by index, so lists of different lengths give a warning and a
  // raster of nodata only; the run goes on.
  if (source_nodes.size() != node_values.size())
  {
    qel_warning_stream() << "The uplsope vlaues vector needs to be the same lengths as the sources vector!"
                         << std::endl;
    qel_warning_stream() << "Returning an nodata raster" << std::endl;
    return raster_of(mask);
  }
  // Later nodes overwrite earlier ones where basins nest.
  for (std::size_t i = 0; i < source_nodes.size(); ++i)
  {
    const int node = source_nodes[i];
    // An index the network does not have is passed over without a message, and the remaining
    // sources are still drawn.
    if (node < 0 || node >= NDataNodes)
      continue;
    // A node's upslope area is one unbroken stretch of the stack that starts at the node itself:
    // position 20 with a count of 4 covers positions 20 to 23.
    const int first = stack_positions()[node];
    for (int position = first; position < first + NContributingNodes[node]; ++position)
    {
      int row = 0, col = 0;
      cell_of_node(SVector[position], row, col);
      mask[row][col] = node_values[i];
    }
  }
  return raster_of(mask);
}

// Marks up to n_pixels cells going downstream from each source, the source included: 3 marks the
// source and the next two receivers. The source's own cell is marked even when n_pixels is 0 or
// negative.
QelIndexRaster QelFlowInfo::get_channel_tip_raster(std::vector<int> sources, int n_pixels) const
{
  TNT::Array2D<int> tips(NRows, NCols, NoDataValue);
  for (int source : sources)
  {
    check_node(source);
    int node = source;
    tips[row_of_node(node)][col_of_node(node)] = 1;
    // A base level receives itself, so the walk stays there.
    for (int step = 1; step < n_pixels && Receivers[node] != node; ++step)
    {
      node = Receivers[node];
      tips[row_of_node(node)][col_of_node(node)] = 1;
    }
  }
  return index_raster_of(tips);
}
