// Building the junction network: stream orders, junctions, donor lists and
// the junction stack.
#include "network/QelJunctionNetwork.hpp"

#include <utility>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelReport.hpp"

QelJunctionNetwork& QelJunctionNetwork::operator=(const QelJunctionNetwork& other)
{
  if (this == &other)
    return *this;
  copy_grid_header(other);
  NJunctions = other.NJunctions;
  SourceNodes = other.SourceNodes;
  BaseLevelJunctions = other.BaseLevelJunctions;
  JunctionNodes = other.JunctionNodes;
  JunctionOrders = other.JunctionOrders;
  BaseLevelBasin = other.BaseLevelBasin;
  DonorCounts = other.DonorCounts;
  Receivers = other.Receivers;
  DonorDelta = other.DonorDelta;
  DonorStack = other.DonorStack;
  SVector = other.SVector;
  SVectorIndex = other.SVectorIndex;
  NContributingJunctions = other.NContributingJunctions;
  StreamOrderArray = other.StreamOrderArray.copy();
  JunctionCounts = other.JunctionCounts;
  JunctionArray = TNT::Array2D<int>();
  JunctionOfCell = other.JunctionOfCell;
  JunctionIndexArray = TNT::Array2D<int>();
  return *this;
}

QelJunctionNetwork& QelJunctionNetwork::operator=(QelJunctionNetwork&& other) noexcept
{
  if (this == &other)
    return *this;
  copy_grid_header(other);
  NJunctions = std::exchange(other.NJunctions, 0);
  SourceNodes = std::move(other.SourceNodes);
  BaseLevelJunctions = std::move(other.BaseLevelJunctions);
  JunctionNodes = std::move(other.JunctionNodes);
  JunctionOrders = std::move(other.JunctionOrders);
  BaseLevelBasin = std::move(other.BaseLevelBasin);
  DonorCounts = std::move(other.DonorCounts);
  Receivers = std::move(other.Receivers);
  DonorDelta = std::move(other.DonorDelta);
  DonorStack = std::move(other.DonorStack);
  SVector = std::move(other.SVector);
  SVectorIndex = std::move(other.SVectorIndex);
  NContributingJunctions = std::move(other.NContributingJunctions);
  StreamOrderArray = std::exchange(other.StreamOrderArray, QelStreamOrderGrid());
  JunctionCounts = std::move(other.JunctionCounts);
  JunctionArray = std::exchange(other.JunctionArray, TNT::Array2D<int>());
  JunctionOfCell = std::move(other.JunctionOfCell);
  JunctionIndexArray = std::exchange(other.JunctionIndexArray, TNT::Array2D<int>());
  return *this;
}

namespace
{
// The grid of a sparse cell map, nodata off its cells; built once, when
// `grid` does not yet have the network's size.
const TNT::Array2D<int>& grid_of_cells(TNT::Array2D<int>& grid, const std::unordered_map<long long, int>& cells,
                                       int nrows, int ncols, int ndv)
{
  if (grid.dim1() != nrows || grid.dim2() != ncols)
  {
    grid = qel_large_grid<int>(nrows, ncols, ndv);
    for (const auto& cell : cells)
      grid[static_cast<int>(cell.first / ncols)][static_cast<int>(cell.first % ncols)] = cell.second;
  }
  return grid;
}

int value_of_cell(const std::unordered_map<long long, int>& cells, long long key, int ndv)
{
  const auto found = cells.find(key);
  return found == cells.end() ? ndv : found->second;
}
}  // namespace

const TNT::Array2D<int>& QelJunctionNetwork::get_JunctionIndexArray() const
{
  return grid_of_cells(JunctionIndexArray, JunctionOfCell, NRows, NCols, NoDataValue);
}

int QelJunctionNetwork::junction_index_at(int row, int col) const
{
  return value_of_cell(JunctionOfCell, cell_key(row, col), NoDataValue);
}

const TNT::Array2D<int>& QelJunctionNetwork::get_JunctionArray() const
{
  return grid_of_cells(JunctionArray, JunctionCounts, NRows, NCols, NoDataValue);
}

int QelJunctionNetwork::junction_count(int row, int col) const
{
  return value_of_cell(JunctionCounts, cell_key(row, col), NoDataValue);
}

void QelJunctionNetwork::create()
{
  qel_notice_stream() << "I am an empty QelJunctionNetwork" << std::endl;
  SourceNodes.clear();
  BaseLevelJunctions.clear();
  JunctionNodes.clear();
  JunctionOrders.clear();
  BaseLevelBasin.clear();
  DonorCounts.clear();
  Receivers.clear();
  DonorDelta.clear();
  DonorStack.clear();
  SVector.clear();
  SVectorIndex.clear();
  NContributingJunctions.clear();
  StreamOrderArray = QelStreamOrderGrid();
  JunctionCounts.clear();
  JunctionArray = TNT::Array2D<int>();
  JunctionOfCell.clear();
  JunctionIndexArray = TNT::Array2D<int>();
}

void QelJunctionNetwork::create(std::vector<int> Sources, const QelFlowInfo& FlowInfo)
{
  copy_grid_header(FlowInfo);
  SourceNodes = Sources;
  StreamOrderArray = QelStreamOrderGrid(NRows, NCols, NoDataValue);
  JunctionCounts.clear();
  JunctionArray = TNT::Array2D<int>();
  JunctionOfCell.clear();
  JunctionIndexArray = TNT::Array2D<int>();
  BaseLevelJunctions.clear();
  JunctionNodes.clear();
  JunctionOrders.clear();
  Receivers.clear();

  // Every node of the flow routing can start a channel, the first and the
  // last node included; anything else is skipped.
  const int n_nodes = FlowInfo.get_NDataNodes();
  std::vector<int> valid_sources;
  valid_sources.reserve(Sources.size());
  for (const int source : Sources)
  {
    if (source >= 0 && source < n_nodes && source != NoDataValue)
      valid_sources.push_back(source);
    else
      qel_warning_stream() << "Warning, the source node " << source
                           << " is not a node of the flow routing; skipping it." << std::endl;
  }
  if (valid_sources.empty())
    qel_fatal("\nFATAL ERROR: there are no sources. \n"
              "QelJunctionNetwork needs at least one source node of the flow routing to build a channel network.");

  calculate_stream_orders(valid_sources, FlowInfo);
  calculate_junctions(valid_sources, FlowInfo);
  NJunctions = static_cast<int>(JunctionNodes.size());
  build_donor_lists();
  build_junction_stack();
  calculate_upslope_junction_counts();
}

// Each source walks down its flow path carrying a Strahler order k. A walk
// writes its order where the path is new, raises it where two channels of
// equal order meet, and stops at the first cell whose order it cannot change.
void QelJunctionNetwork::calculate_stream_orders(const std::vector<int>& valid_sources, const QelFlowInfo& FlowInfo)
{
  const std::vector<int>& receivers = FlowInfo.get_Receivers();

  for (const int source : valid_sources)
  {
    int order = 1;
    bool met_confluence = false;
    int node = source;
    while (true)
    {
      const int row = FlowInfo.row_of_node(node);
      const int col = FlowInfo.col_of_node(node);
      const int cell_order_before = StreamOrderArray[row][col];
      int cell_order = cell_order_before;
      bool go_on = false;
      if (cell_order == NoDataValue)
      {
        cell_order = order;
        go_on = true;
      }
      else if (!met_confluence)
      {
        // The walk has just joined an earlier path: this cell is a confluence.
        JunctionCounts[cell_key(row, col)] = 1;
        met_confluence = true;
        if (cell_order == order)
        {
          cell_order = ++order;
          go_on = true;
        }
      }
      else if (junction_count(row, col) != 1)
      {
        if (cell_order < order)
        {
          cell_order = order;
          go_on = true;
        }
      }
      else if (cell_order < order)
      {
        cell_order = order;
        go_on = true;
      }
      else if (cell_order == order)
      {
        // A confluence further down: the order rises only where two donors
        // now carry the walk's order.
        int equal_order_donors = 0;
        for (const int donor : FlowInfo.donor_list_of_node(node))
        {
          if (donor != node && StreamOrderArray[FlowInfo.row_of_node(donor)][FlowInfo.col_of_node(donor)] == order)
            ++equal_order_donors;
        }
        if (equal_order_donors >= 2)
        {
          cell_order = ++order;
          go_on = true;
        }
      }
      if (cell_order != cell_order_before)
        StreamOrderArray.set(row, col, cell_order);
      if (!go_on || receivers[node] == node)
        break;
      node = receivers[node];
    }
  }
}

int QelJunctionNetwork::add_junction(int node, const QelFlowInfo& FlowInfo)
{
  const int junction = static_cast<int>(JunctionNodes.size());
  const int row = FlowInfo.row_of_node(node);
  const int col = FlowInfo.col_of_node(node);
  JunctionNodes.push_back(node);
  JunctionOrders.push_back(StreamOrderArray[row][col]);
  JunctionOfCell[cell_key(row, col)] = junction;
  // The receiver is filled in when the walk below the junction finds it.
  Receivers.push_back(NoDataValue);
  return junction;
}

// Each source walks down again and creates a junction at itself, at every
// confluence it is the first to reach and at its base level; a walk ends at
// the first junction that already exists.
void QelJunctionNetwork::calculate_junctions(const std::vector<int>& valid_sources, const QelFlowInfo& FlowInfo)
{
  const std::vector<int>& receivers = FlowInfo.get_Receivers();

  for (const int source : valid_sources)
  {
    int previous = add_junction(source, FlowInfo);
    if (receivers[source] == source)
    {
      Receivers[previous] = previous;
      BaseLevelJunctions.push_back(previous);
      continue;
    }
    int node = receivers[source];
    while (true)
    {
      const int row = FlowInfo.row_of_node(node);
      const int col = FlowInfo.col_of_node(node);
      const int existing = junction_index_at(row, col);
      if (receivers[node] == node)
      {
        if (existing == NoDataValue)
        {
          const int outlet = add_junction(node, FlowInfo);
          Receivers[previous] = outlet;
          Receivers[outlet] = outlet;
          BaseLevelJunctions.push_back(outlet);
        }
        else
        {
          Receivers[previous] = existing;
        }
        break;
      }
      const auto confluence = JunctionCounts.find(cell_key(row, col));
      if (confluence != JunctionCounts.end())
      {
        confluence->second += 1;
        if (existing != NoDataValue)
        {
          Receivers[previous] = existing;
          break;
        }
        const int confluence = add_junction(node, FlowInfo);
        Receivers[previous] = confluence;
        previous = confluence;
      }
      node = receivers[node];
    }
  }
}

// Donors grouped by receiver junction with a counting sort, in ascending
// junction number within each group.
void QelJunctionNetwork::build_donor_lists()
{
  DonorCounts.assign(NJunctions, 0);
  for (int j = 0; j < NJunctions; ++j)
    DonorCounts[Receivers[j]] += 1;

  DonorDelta.assign(NJunctions + 1, 0);
  DonorDelta[NJunctions] = NJunctions;
  for (int j = NJunctions; j >= 1; --j)
    DonorDelta[j - 1] = DonorDelta[j] - DonorCounts[j - 1];

  DonorStack.assign(NJunctions, 0);
  std::vector<int> filled(NJunctions, 0);
  for (int j = 0; j < NJunctions; ++j)
  {
    const int receiver = Receivers[j];
    DonorStack[DonorDelta[receiver] + filled[receiver]] = j;
    filled[receiver] += 1;
  }
}

void QelJunctionNetwork::add_to_stack(int junction, int& position, int base_level_junction)
{
  // An explicit stack gives the same depth-first pre-order as recursing into
  // the donors in group order, however long the chains of junctions are.
  std::vector<int> pending(1, junction);
  while (!pending.empty())
  {
    const int current = pending.back();
    pending.pop_back();
    SVector[position] = current;
    BaseLevelBasin[position] = base_level_junction;
    ++position;
    if (current == base_level_junction)
      continue;
    for (int d = DonorDelta[current + 1] - 1; d >= DonorDelta[current]; --d)
      pending.push_back(DonorStack[d]);
  }
}

void QelJunctionNetwork::build_junction_stack()
{
  SVector.assign(NJunctions, NoDataValue);
  BaseLevelBasin.assign(NJunctions, NoDataValue);
  int position = 0;
  for (const int base_level : BaseLevelJunctions)
  {
    // The base-level junction is among its own donors; it goes first, so
    // every tree starts with its base level.
    const int first = DonorDelta[base_level];
    for (int d = first; d < DonorDelta[base_level + 1]; ++d)
    {
      if (DonorStack[d] == base_level)
      {
        std::swap(DonorStack[d], DonorStack[first]);
        break;
      }
    }
    for (int d = first; d < DonorDelta[base_level + 1]; ++d)
      add_to_stack(DonorStack[d], position, base_level);
  }
}

void QelJunctionNetwork::calculate_upslope_junction_counts()
{
  std::vector<int> counts(NJunctions, 1);
  SVectorIndex.assign(NJunctions, NoDataValue);
  for (int position = NJunctions - 1; position >= 0; --position)
  {
    const int junction = SVector[position];
    SVectorIndex[junction] = position;
    if (Receivers[junction] != junction)
      counts[Receivers[junction]] += counts[junction];
  }
  NContributingJunctions.swap(counts);
}
