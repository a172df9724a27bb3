// QelFlowInfo: construction of the D8 network (numbering, routing with the
// edge rules, donor lists, the node stack) and the node lookups and upslope /
// downslope queries.
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>



#include <iostream>
#include <limits>

#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "raster/QelRasterFormat.hpp"

namespace
{
enum class EdgeKind
{
  NoFlux,
  BaseLevel,
  Periodic
};

// Only the first character of a boundary string counts.
EdgeKind edge_kind(const std::string& boundary)
{
  if (boundary.empty())
    return EdgeKind::NoFlux;
  switch (boundary[0])
  {
    case 'B':
    case 'b':
      return EdgeKind::BaseLevel;
    case 'P':
    case 'p':
      return EdgeKind::Periodic;
    default:
      return EdgeKind::NoFlux;
  }
}

// Sides in the order of BoundaryConditions.
enum Side
{
  North = 0,
  East = 1,
  South = 2,
  West = 3
};

// A periodic side makes its opposite periodic too, checked north against
// south, east against west, south against north, west against east.
void pair_periodic_sides(std::vector<std::string>& boundaries)
{
  static const char* const Names[4] = {"North", "East", "South", "West"};
  const int opposite[4] = {South, West, North, East};
  for (int side : {North, East, South, West})
  {
    if (edge_kind(boundaries[side]) == EdgeKind::Periodic &&
        edge_kind(boundaries[opposite[side]]) != EdgeKind::Periodic)
    {
      std::cout << "WARNING!!! " << Names[side] << " boundary is periodic! Changing " << Names[opposite[side]]
                << " boundary to periodic" << std::endl;
      boundaries[opposite[side]] = "P";
    }
  }
}

// The four edge rules of one network, read once.
struct Edges
{
  EdgeKind Kind[4];
  int NRows;
  int NCols;

  Edges(const std::vector<std::string>& boundaries, int nrows, int ncols) : NRows(nrows), NCols(ncols)
  {
    for (int side = 0; side < 4; ++side)
      Kind[side] = edge_kind(boundaries[side]);
  }

  // An edge cell on a base-level side (a corner on either side) is a base
  // level whatever the elevations around it.
  bool forces_base_level(int row, int col) const
  {
    return (row == 0 && Kind[North] == EdgeKind::BaseLevel) ||
           (col == NCols - 1 && Kind[East] == EdgeKind::BaseLevel) ||
           (row == NRows - 1 && Kind[South] == EdgeKind::BaseLevel) ||
           (col == 0 && Kind[West] == EdgeKind::BaseLevel);
  }

  // The neighbour of (row, col) in direction k: periodic sides wrap, no-flux
  // sides have no neighbour beyond them.
  bool neighbour(int row, int col, int k, int& nrow, int& ncol) const
  {
    nrow = row + QelD8::RowOffset[k];
    ncol = col + QelD8::ColOffset[k];
    if (nrow < 0)
    {
      if (Kind[North] != EdgeKind::Periodic)
        return false;
      nrow = NRows - 1;
    }
    else if (nrow >= NRows)
    {
      if (Kind[South] != EdgeKind::Periodic)
        return false;
      nrow = 0;
    }
    if (ncol < 0)
    {
      if (Kind[West] != EdgeKind::Periodic)
        return false;
      ncol = NCols - 1;
    }
    else if (ncol >= NCols)
    {
      if (Kind[East] != EdgeKind::Periodic)
        return false;
      ncol = 0;
    }
    return true;
  }
};

// Keeps the steepest descent so far. Drops are elevation differences; a
// diagonal drop is weighted by 1/sqrt 2 (single precision) and must be
// strictly steeper to win, so equal drops keep the earlier direction.
struct SteepestDescent
{
  float BestDrop = 0.0f;
  int Direction = -1;

  void offer(int k, float drop)
  {
    if (QelD8::is_diagonal(k))
      drop = drop * QelD8::DiagonalWeight;
    if (drop > BestDrop)
    {
      BestDrop = drop;
      Direction = k;
    }
  }
};

// The steepest descent of the interior cells 1 .. ncols - 2 of a row towards
// the neighbours in direction K, for the whole row at once so that several
// cells are taken together; called for K = 0 .. 7 in turn, it gives each
// cell the drops, weights and strict comparisons of SteepestDescent in the
// same order, so the same direction.
template <int K>
inline void offer_direction(const float* __restrict z, const float* __restrict neighbour_row, int ncols, float ndv,
                            float* __restrict best_drop, int* __restrict direction)
{
  const float* __restrict neighbour = neighbour_row + QelD8::ColOffset[K];
  for (int col = 1; col < ncols - 1; ++col)
  {
    float drop = z[col] - neighbour[col];
    if (QelD8::is_diagonal(K))
      drop = drop * QelD8::DiagonalWeight;
    // No short-circuit: both tests on every cell, so the loop has no branch.
    const bool steeper = (neighbour[col] != ndv) & (drop > best_drop[col]);
    best_drop[col] = steeper ? drop : best_drop[col];
    direction[col] = steeper ? K : direction[col];
  }
}

// Steepest-descent directions (-1: none) of the interior cells of row `row`
// (0 < row < nrows - 1) into `direction`.
void interior_directions(const TNT::Array2D<float>& elevation, int row, int ncols, float ndv,
                         std::vector<float>& best_drop, std::vector<int>& direction)
{
  const float* z = elevation[row];
  const float* above = elevation[row - 1];
  const float* below = elevation[row + 1];
  std::fill(best_drop.begin(), best_drop.end(), 0.0f);
  std::fill(direction.begin(), direction.end(), -1);
  float* best = best_drop.data();
  int* code = direction.data();
  offer_direction<0>(z, above, ncols, ndv, best, code);
  offer_direction<1>(z, above, ncols, ndv, best, code);
  offer_direction<2>(z, z, ncols, ndv, best, code);
  offer_direction<3>(z, below, ncols, ndv, best, code);
  offer_direction<4>(z, below, ncols, ndv, best, code);
  offer_direction<5>(z, below, ncols, ndv, best, code);
  offer_direction<6>(z, z, ncols, ndv, best, code);
  offer_direction<7>(z, above, ncols, ndv, best, code);
}

// A cell's donors as bits, one per neighbour in row-major order (north-west,
// north, north-east, west, east, south-west, south, south-east), so that the
// bits from low to high list them in ascending node order wherever the grid
// does not wrap. DonorBitOfDirection[k] is the bit that a cell draining in
// direction k sets at its receiver (at [k + 1]; a base level, k = -1, sets
// none): the receiver sees the cell in direction k + 4.
constexpr std::uint8_t DonorBitOfDirection[9] = {0,       1u << 6, 1u << 5, 1u << 3, 1u << 0,
                                                 1u << 1, 1u << 2, 1u << 4, 1u << 7};
constexpr int DonorBitRowOffset[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int DonorBitColOffset[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// The node indices of the rows the routing reads while it works on one row:
// the rows above and below it, and the first and last rows, which a
// periodic side reads from the other end of the grid. Row r other than
// those two shares a buffer with rows r - 3 and r + 3, which are done with
// or not numbered yet; so no grid of node indices is held.
class NodeRows
{
  public:
    NodeRows(int nrows, int ncols)
        : NRows(nrows), Buffers(5, std::vector<int>(static_cast<std::size_t>(ncols)))
    {
    }
    int* operator[](int row)
    {
      if (row == 0)
        return Buffers[3].data();
      if (row == NRows - 1)
        return Buffers[4].data();
      return Buffers[static_cast<std::size_t>(row % 3)].data();
    }

  private:
    int NRows;
    std::vector<std::vector<int>> Buffers;
};

[[noreturn]] void node_does_not_exist()
{
  qel_fatal("Fatal error, you are looking for a flowinfo node that doesn't exist");
}
}  // namespace

// ===========================================================================
// Construction
// ===========================================================================

void QelFlowInfo::create(QelRaster& topography)
{
  std::vector<std::string> no_flux(4, "No Flux");
  create(no_flux, topography);
}

void QelFlowInfo::create(std::vector<std::string>& boundary_conditions, QelRaster& topography)
{
  BoundaryConditions = boundary_conditions;
  BoundaryConditions.resize(4);
  copy_grid_header(topography);

  const TNT::Array2D<float> elevation = topography.get_RasterData_shared();
  count_nodes(elevation);
  // The periodic pairing changes the stored strings only when there is a
  // cell to route.
  if (NDataNodes > 0)
    pair_periodic_sides(BoundaryConditions);

  // Every grid and node vector is allocated at its final size first and its
  // pages mapped in; then the passes fill them: the numbering and routing
  // row by row, the stack, and the counts read from it. No grid of node
  // indices is built: the routing numbers the rows a few ahead of it, and
  // the stack finds a cell's node from its row's first node.
  // Without a periodic side, neighbours in row-major order are nodes in
  // ascending order, and the routing also keeps the donors of each cell as
  // bits, from which the stack is walked.
  allocate_storage();
  qel_map_in_pages(storage_blocks());
  PeriodicSides = periodic_sides_of(BoundaryConditions);
  const bool wraps = PeriodicSides != 0;
  const std::size_t cells = static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols);
  std::vector<std::uint8_t> donor_bits;
  if (!wraps)
    qel_assign_large(donor_bits, cells, std::uint8_t(0));
  route_nodes(elevation, wraps ? nullptr : donor_bits.data());
  index_rows();
  build_stack(wraps ? nullptr : donor_bits.data());
  calculate_upslope_reference_indices();
}

void QelFlowInfo::index_rows()
{
  RowFirstNode.assign(static_cast<std::size_t>(NRows) + 1, 0);
  for (int node = 0; node < NDataNodes; ++node)
    ++RowFirstNode[NodeRow[node] + 1];
  for (int row = 0; row < NRows; ++row)
    RowFirstNode[row + 1] += RowFirstNode[row];
}

int QelFlowInfo::periodic_sides_of(const std::vector<std::string>& boundaries)
{
  int sides = 0;
  for (int side : {North, East, South, West})
    if (edge_kind(boundaries[side]) == EdgeKind::Periodic)
      sides |= 1 << side;
  return sides;
}

void QelFlowInfo::count_nodes(const TNT::Array2D<float>& elevation)
{
  const float ndv = static_cast<float>(NoDataValue);
  std::int64_t data_cells = 0;
  for (int row = 0; row < NRows; ++row)
  {
    const float* z = elevation[row];
    int row_cells = 0;
    for (int col = 0; col < NCols; ++col)
      row_cells += z[col] != ndv;
    data_cells += row_cells;
  }
  if (data_cells > std::numeric_limits<int>::max())
    qel_fatal("\nFATAL ERROR: QelFlowInfo: the raster has " + std::to_string(data_cells) +
              " data cells; node indices are 32-bit, so at most 2147483647 data cells can be routed");
  NDataNodes = static_cast<int>(data_cells);
}

namespace
{
// Storage for n values, kept when it is large enough already.
void reserve_exactly(std::vector<int>& v, std::size_t n)
{
  if (v.capacity() < n)
  {
    std::vector<int>().swap(v);
    v.reserve(n);
  }
}
}  // namespace

void QelFlowInfo::allocate_storage()
{
  FlowDirection = TNT::Array2D<std::int8_t>(NRows, NCols);
  const auto n = static_cast<std::size_t>(NDataNodes);
  for (std::vector<int>* v : {&NodeRow, &NodeCol, &Receivers, &SVector, &NContributingNodes, &SVectorIndex})
    reserve_exactly(*v, n);
}

// In the order the construction fills them.
std::vector<QelPageBlock> QelFlowInfo::storage_blocks() const
{
  const std::size_t cells = static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols);
  const std::size_t nodes = static_cast<std::size_t>(NDataNodes) * sizeof(int);
  return {{NodeRow.data(), nodes},
          {NodeCol.data(), nodes},
          {cells > 0 ? FlowDirection[0] : nullptr, cells},
          {Receivers.data(), nodes},
          {SVector.data(), nodes},
          {NContributingNodes.data(), nodes},
          {SVectorIndex.data(), nodes}};
}

// The data cells of one row, numbered on from `node` in column order.
int QelFlowInfo::number_row(const TNT::Array2D<float>& elevation, int row, int node, int* index)
{
  const float ndv = static_cast<float>(NoDataValue);
  const float* z = elevation[row];
  for (int col = 0; col < NCols; ++col)
  {
    if (z[col] == ndv)
    {
      index[col] = NoDataValue;
      continue;
    }
    NodeRow[node] = row;
    NodeCol[node] = col;
    index[col] = node;
    ++node;
  }
  return node;
}

// One pass down the rows numbers the data cells (row-major) one row ahead of
// the routing, which reads the node indices of the rows above and below; a
// periodic north side lets the top row drain into the bottom row, which is
// then numbered first. The cells off the outer ring, where every neighbour
// is inside the grid and no edge rule applies, take the branch-free path of
// interior_directions; the ring takes the edge rules. Both offer the
// directions in code order with the same arithmetic, so they choose the
// same receiver.
void QelFlowInfo::route_nodes(const TNT::Array2D<float>& elevation, std::uint8_t* donor_bits)
{
  const Edges edges(BoundaryConditions, NRows, NCols);
  const float ndv = static_cast<float>(NoDataValue);
  const auto n = static_cast<std::size_t>(NDataNodes);
  NodeRow.resize(n);
  NodeCol.resize(n);
  Receivers.resize(n);
  BaseLevelNodes.clear();
  if (NRows == 0 || NCols == 0)
    return;
  NodeRows node_index(NRows, NCols);

  const bool bottom_row_first = NRows > 1 && edges.Kind[North] == EdgeKind::Periodic;
  if (bottom_row_first)
  {
    const float* z = elevation[NRows - 1];
    const int bottom_cells = static_cast<int>(std::count_if(z, z + NCols, [&](float value) { return value != ndv; }));
    number_row(elevation, NRows - 1, NDataNodes - bottom_cells, node_index[NRows - 1]);
  }
  int next_node = number_row(elevation, 0, 0, node_index[0]);

  // Sets the routing of one node from its steepest-descent direction k (-1:
  // none, a base level) and the receiver's cell.
  auto set_route = [&](int node, int row, int col, int k, int receiver_row, int receiver_col) {
    FlowDirection[row][col] = static_cast<std::int8_t>(k);
    const int receiver = node_index[receiver_row][receiver_col];
    Receivers[node] = receiver;
    if (k < 0)
      BaseLevelNodes.push_back(node);
    else if (donor_bits != nullptr)
      donor_bits[static_cast<std::size_t>(receiver_row) * NCols + receiver_col] |= DonorBitOfDirection[k + 1];
  };

  // A cell on the outer ring, under the edge rules.
  auto route_edge_cell = [&](int row, int col) {
    if (elevation[row][col] == ndv)
    {
      FlowDirection[row][col] = NoDirection;
      return;
    }
    SteepestDescent descent;
    if (!edges.forces_base_level(row, col))
    {
      const float centre = elevation[row][col];
      for (int k = 0; k < 8; ++k)
      {
        int nrow = 0, ncol = 0;
        if (!edges.neighbour(row, col, k, nrow, ncol))
          continue;
        const float neighbour = elevation[nrow][ncol];
        if (neighbour == ndv)
          continue;
        descent.offer(k, centre - neighbour);
      }
    }
    int receiver_row = row, receiver_col = col;
    if (descent.Direction >= 0)
      edges.neighbour(row, col, descent.Direction, receiver_row, receiver_col);
    set_route(node_index[row][col], row, col, descent.Direction, receiver_row, receiver_col);
  };

  std::vector<float> best_drop(static_cast<std::size_t>(NCols));
  std::vector<int> direction(static_cast<std::size_t>(NCols));
  int* const receivers = Receivers.data();
  // The cell in direction k of a cell, as an offset in the row-major grid,
  // at [k + 1]; k = -1 is the cell itself.
  std::ptrdiff_t cell_offset[9];
  cell_offset[0] = 0;
  for (int k = 0; k < 8; ++k)
    cell_offset[k + 1] = static_cast<std::ptrdiff_t>(QelD8::RowOffset[k]) * NCols + QelD8::ColOffset[k];
  for (int row = 0; row < NRows; ++row)
  {
    if (row + 1 < NRows && !(bottom_row_first && row + 1 == NRows - 1))
      next_node = number_row(elevation, row + 1, next_node, node_index[row + 1]);
    if (row == 0 || row == NRows - 1 || NCols < 3)
    {
      for (int col = 0; col < NCols; ++col)
        route_edge_cell(row, col);
      continue;
    }

    // Node indices in direction k of the interior cell in column col:
    // target_row[k + 1][col + target_col[k + 1]]; k = -1 is the cell itself.
    const int* target_row[9];
    int target_col[9];
    target_row[0] = node_index[row];
    target_col[0] = 0;
    for (int k = 0; k < 8; ++k)
    {
      target_row[k + 1] = node_index[row + QelD8::RowOffset[k]];
      target_col[k + 1] = QelD8::ColOffset[k];
    }
    interior_directions(elevation, row, NCols, ndv, best_drop, direction);

    // Base levels are listed in node order: the west ring cell comes first.
    route_edge_cell(row, 0);
    const float* z = elevation[row];
    const int* index = node_index[row];
    std::int8_t* flow_direction = FlowDirection[row];
    std::uint8_t* const row_bits = donor_bits != nullptr ? donor_bits + static_cast<std::size_t>(row) * NCols : nullptr;
    for (int col = 1; col < NCols - 1; ++col)
    {
      if (z[col] == ndv)
      {
        flow_direction[col] = NoDirection;
        continue;
      }
      const int k = direction[col];
      const int node = index[col];
      flow_direction[col] = static_cast<std::int8_t>(k);
      const int receiver = target_row[k + 1][col + target_col[k + 1]];
      receivers[node] = receiver;
      if (row_bits != nullptr)
        row_bits[col + cell_offset[k + 1]] |= DonorBitOfDirection[k + 1];
      if (k < 0)
        BaseLevelNodes.push_back(node);
    }
    route_edge_cell(row, NCols - 1);
  }
}

void QelFlowInfo::build_stack(const std::uint8_t* donor_bits)
{
  SVector.assign(NDataNodes, NoDataValue);
  std::vector<int> pending;
  int stack_position = 0;
  for (int base_level : BaseLevelNodes)
  {
    if (donor_bits != nullptr)
      place_tree_by_donor_bits(base_level, stack_position, donor_bits, pending);
    else
      add_to_stack(base_level, stack_position, base_level, pending);
  }
}

// The pre-order of add_to_stack for the tree of one base level, with the
// donors of every node above the base level read from its cell's bits: the
// walk then waits on one small load per node instead of on the derivation of
// each list. A donor beside its receiver in the row is the node before or
// after it; one in the row above or below is found from that row's first
// node. The base level's own list keeps the order its swap gave it.
void QelFlowInfo::place_tree_by_donor_bits(int base_level, int& stack_position, const std::uint8_t* donor_bits,
                                           std::vector<int>& pending)
{
  int* const svector = SVector.data();
  const int* const node_row = NodeRow.data();
  const int* const node_col = NodeCol.data();
  const int* const row_first = RowFirstNode.data();
  const int ncols = NCols;
  // The node of a data cell.
  const auto node_at = [&](int row, int col) {
    const int first = row_first[row];
    const int end = row_first[row + 1];
    if (end - first == ncols)
      return first + col;
    return static_cast<int>(std::lower_bound(node_col + first, node_col + end, col) - node_col);
  };

  // The walk's stack holds each waiting node with its row and column, three
  // values a node.
  int position = stack_position;
  svector[position++] = base_level;
  const NodeDonors donors = donor_list_of_node(base_level);
  if (pending.size() < 48)
    pending.resize(48);
  std::size_t top = 0;
  for (int i = donors.Count - 1; i >= 0; --i)
  {
    const int donor = donors.Nodes[i];
    if (donor != base_level)
    {
      pending[top++] = donor;
      pending[top++] = node_row[donor];
      pending[top++] = node_col[donor];
    }
  }
  while (top > 0)
  {
    top -= 3;
    const int node = pending[top];
    const int row = pending[top + 1];
    const int col = pending[top + 2];
    svector[position++] = node;
    unsigned bits = donor_bits[static_cast<std::size_t>(row) * static_cast<std::size_t>(ncols) + col];
    if (top + 24 > pending.size())
      pending.resize(2 * (top + 24));
    int* const stack = pending.data();
    // Highest bit first, so that the lowest is taken next.
    while (bits != 0)
    {
      const int b = 31 - __builtin_clz(bits);
      bits &= ~(1u << b);
      const int donor_row = row + DonorBitRowOffset[b];
      const int donor_col = col + DonorBitColOffset[b];
      stack[top] = donor_row == row ? node + DonorBitColOffset[b] : node_at(donor_row, donor_col);
      stack[top + 1] = donor_row;
      stack[top + 2] = donor_col;
      top += 3;
    }
  }
  stack_position = position;
}

void QelFlowInfo::add_to_stack(int node, int& stack_position, int base_level_node)
{
  check_node(node);
  std::vector<int> pending;
  add_to_stack(node, stack_position, base_level_node, pending);
}

// A depth-first pre-order on an explicit stack: donors are pushed in reverse
// list order, so the first donor's whole tree is placed before the second's,
// exactly as the recursive description orders it, at any depth. `pending`
// is the stack's storage, grown as needed and kept for the next tree.
void QelFlowInfo::add_to_stack(int node, int& stack_position, int base_level_node, std::vector<int>& pending)
{
  int* const svector = SVector.data();
  int position = stack_position;
  if (pending.size() < 16)
    pending.resize(16);
  std::size_t top = 0;
  pending[top++] = node;
  while (top > 0)
  {
    const int current = pending[--top];
    svector[position++] = current;
    const NodeDonors donors = donor_list_of_node(current);
    if (top + static_cast<std::size_t>(donors.Count) > pending.size())
      pending.resize(2 * (top + static_cast<std::size_t>(donors.Count)));
    int* const stack = pending.data();
    for (int i = donors.Count - 1; i >= 0; --i)
    {
      const int donor = donors.Nodes[i];
      // The base level is its own first donor; the tree does not reach below it.
      if (donor != current && donor != base_level_node)
        stack[top++] = donor;
    }
  }
  stack_position = position;
}

// Contributing nodes by one pass up the stack: every node stands after its
// receiver, so its count is complete when it is added to the receiver's.
void QelFlowInfo::calculate_upslope_reference_indices()
{
  NContributingNodes.assign(NDataNodes, 1);
  SVectorIndex.assign(NDataNodes, 0);
  int* const contributing = NContributingNodes.data();
  int* const svector_index = SVectorIndex.data();
  const int* const receivers = Receivers.data();
  for (int position = NDataNodes - 1; position >= 0; --position)
  {
    const int node = SVector[position];
    svector_index[node] = position;
    const int receiver = receivers[node];
    if (receiver != node)
      contributing[receiver] += contributing[node];
  }
}

// ===========================================================================
// Node lookups
// ===========================================================================

void QelFlowInfo::check_node(int node) const
{
  if (node < 0 || node >= NDataNodes)
    node_does_not_exist();
}

void QelFlowInfo::check_node_list(const std::vector<int>& nodes) const
{
  for (int node : nodes)
    check_node(node);
}

void QelFlowInfo::check_same_grid(int nrows, int ncols) const
{
  if (nrows != NRows || ncols != NCols)
    qel_fatal("\nFATAL ERROR: QelFlowInfo: a raster of " + std::to_string(nrows) + " x " + std::to_string(ncols) +
              " cells was given to a flow network of " + std::to_string(NRows) + " x " + std::to_string(NCols) +
              " cells");
}

void QelFlowInfo::get_x_and_y_from_current_node(int node, float& x, float& y) const
{
  check_node(node);
  get_x_and_y_locations(NodeRow[node], NodeCol[node], x, y);
}

int QelFlowInfo::get_node_index_of_coordinate_point(float x, float y) const
{
  int row = 0, col = 0;
  if (!cell_of_point(x, y, row, col))
    return NoDataValue;
  return is_node_cell(row, col) ? node_of_cell(row, col) : NoDataValue;
}

void QelFlowInfo::retrieve_current_row_and_col(int node, int& row, int& col) const
{
  check_node(node);
  row = NodeRow[node];
  col = NodeCol[node];
}

int QelFlowInfo::get_NodeIndex_from_row_col(int row, int col) const
{
  if (row < 0 || row >= NRows || col < 0 || col >= NCols)
    return NoDataValue;
  return node_of_cell(row, col);
}

int QelFlowInfo::retrieve_node_from_row_and_column(int row, int col) const
{
  return get_NodeIndex_from_row_col(row, col);
}

void QelFlowInfo::retrieve_rows_and_cols_from_node_list(std::vector<int> nodes, std::vector<int>& rows,
                                                        std::vector<int>& cols) const
{
  std::vector<int> node_rows, node_cols;
  node_rows.reserve(nodes.size());
  node_cols.reserve(nodes.size());
  for (int node : nodes)
  {
    check_node(node);
    node_rows.push_back(NodeRow[node]);
    node_cols.push_back(NodeCol[node]);
  }
  rows.swap(node_rows);
  cols.swap(node_cols);
}

std::vector<float> QelFlowInfo::get_raster_values_for_nodes(QelRaster& raster, std::vector<int>& nodes) const
{
  check_same_grid(raster);
  std::vector<float> values;
  values.reserve(nodes.size());
  for (int node : nodes)
  {
    if (node == NoDataValue)
    {
      values.push_back(static_cast<float>(NoDataValue));
      continue;
    }
    check_node(node);
    values.push_back(raster.get_data_element(NodeRow[node], NodeCol[node]));
  }
  return values;
}

// ===========================================================================
// Receivers, donors and base levels
// ===========================================================================

void QelFlowInfo::retrieve_receiver_information(int node, int& receiver, int& receiver_row,
                                                int& receiver_col) const
{
  check_node(node);
  receiver = Receivers[node];
  receiver_row = NodeRow[receiver];
  receiver_col = NodeCol[receiver];
}

void QelFlowInfo::retrieve_receiver_information(int node, int& receiver) const
{
  check_node(node);
  receiver = Receivers[node];
}

std::vector<int> QelFlowInfo::retrieve_donors_to_node(int node) const
{
  check_node(node);
  const NodeDonors donors = donor_list_of_node(node);
  return std::vector<int>(donors.begin(), donors.end());
}

std::vector<int> QelFlowInfo::get_donor_nodes(int node) const
{
  return retrieve_donors_to_node(node);
}

bool QelFlowInfo::neighbour_cell(int row, int col, int k, int& nrow, int& ncol) const
{
  nrow = row + QelD8::RowOffset[k];
  ncol = col + QelD8::ColOffset[k];
  if (nrow < 0)
  {
    if ((PeriodicSides & (1 << North)) == 0)
      return false;
    nrow = NRows - 1;
  }
  else if (nrow >= NRows)
  {
    if ((PeriodicSides & (1 << South)) == 0)
      return false;
    nrow = 0;
  }
  if (ncol < 0)
  {
    if ((PeriodicSides & (1 << West)) == 0)
      return false;
    ncol = NCols - 1;
  }
  else if (ncol >= NCols)
  {
    if ((PeriodicSides & (1 << East)) == 0)
      return false;
    ncol = 0;
  }
  return true;
}

// The neighbours that drain into the node are those whose direction points
// back at it. Read in row-major order (north-west, north, north-east, west,
// the node itself, east, south-west, south, south-east) they come in
// ascending node order wherever the grid does not wrap; where it does, they
// are sorted. A base-level node then swaps with the first entry, as the
// stack has always listed it.
QelFlowInfo::NodeDonors QelFlowInfo::donor_list_of_node(int node) const
{
  // Direction codes of the neighbours in row-major order, the node's own
  // place between the west (index 3) and the east one.
  static constexpr int DirectionOfNeighbour[8] = {7, 0, 1, 6, 2, 5, 4, 3};
  NodeDonors donors;
  const int row = NodeRow[node], col = NodeCol[node];
  const bool base_level = Receivers[node] == node;
  const bool interior = row > 0 && row < NRows - 1 && col > 0 && col < NCols - 1;
  for (int i = 0; i < 8; ++i)
  {
    if (i == 4 && base_level)
      donors.Nodes[donors.Count++] = node;
    const int k = DirectionOfNeighbour[i];
    int nrow = row + QelD8::RowOffset[k], ncol = col + QelD8::ColOffset[k];
    if (!interior && !neighbour_cell(row, col, k, nrow, ncol))
      continue;
    if (FlowDirection[nrow][ncol] == ((k + 4) & 7))
      donors.Nodes[donors.Count++] = node_of_cell(nrow, ncol);
  }
  if (PeriodicSides != 0)
    std::sort(donors.Nodes, donors.Nodes + donors.Count);
  if (base_level)
    std::swap(*std::find(donors.Nodes, donors.Nodes + donors.Count, node), donors.Nodes[0]);
  return donors;
}

// A node is a base level exactly when it is its own receiver.
int QelFlowInfo::is_node_base_level(int node) const
{
  check_node(node);
  return Receivers[node] == node ? 1 : 0;
}

// The stack records the base level of every position, so no walk is needed.
std::vector<int> QelFlowInfo::get_DonorCounts() const
{
  std::vector<int> counts;
  qel_assign_large(counts, static_cast<std::size_t>(NDataNodes), 0);
  for (int node = 0; node < NDataNodes; ++node)
    counts[node] = donor_count_of_node(node);
  return counts;
}

// Every node stands in exactly one list, its receiver's, so the lists fill
// NDataNodes entries and the offsets end at NDataNodes.
std::vector<int> QelFlowInfo::get_DonorDelta() const
{
  std::vector<int> delta;
  qel_assign_large(delta, static_cast<std::size_t>(NDataNodes) + 1, 0);
  int offset = 0;
  for (int node = 0; node < NDataNodes; ++node)
  {
    delta[node] = offset;
    offset += donor_count_of_node(node);
  }
  delta[NDataNodes] = offset;
  return delta;
}

std::vector<int> QelFlowInfo::get_DonorStack() const
{
  std::vector<int> lists;
  lists.reserve(static_cast<std::size_t>(NDataNodes));
  for (int node = 0; node < NDataNodes; ++node)
  {
    const NodeDonors donors = donor_list_of_node(node);
    lists.insert(lists.end(), donors.begin(), donors.end());
  }
  return lists;
}

std::vector<int> QelFlowInfo::get_BaseLevelBasin() const
{
  std::vector<int> basins;
  qel_assign_large(basins, static_cast<std::size_t>(NDataNodes), NoDataValue);
  for (std::size_t i = 0; i < BaseLevelNodes.size(); ++i)
  {
    const int first = SVectorIndex[BaseLevelNodes[i]];
    const int end = i + 1 < BaseLevelNodes.size() ? SVectorIndex[BaseLevelNodes[i + 1]] : NDataNodes;
    std::fill(basins.begin() + first, basins.begin() + end, BaseLevelNodes[i]);
  }
  return basins;
}

int QelFlowInfo::retrieve_base_level_node(int node) const
{
  check_node(node);
  return base_level_of_stack_position(SVectorIndex[node]);
}

// The trees of the base levels follow one another in the stack in the order
// of BaseLevelNodes, so the tree of a position is found by bisection.
int QelFlowInfo::base_level_of_stack_position(int position) const
{
  std::size_t low = 0, high = BaseLevelNodes.size();
  while (high - low > 1)
  {
    const std::size_t middle = low + (high - low) / 2;
    if (SVectorIndex[BaseLevelNodes[middle]] <= position)
      low = middle;
    else
      high = middle;
  }
  return BaseLevelNodes[low];
}

int QelFlowInfo::retrieve_largest_base_level() const
{
  int largest = 0;
  for (int base_level : BaseLevelNodes)
    if (NContributingNodes[base_level] > largest)
      largest = NContributingNodes[base_level];
  return largest;
}

float QelFlowInfo::get_DrainageArea_square_m(int node) const
{
  check_node(node);
  return static_cast<float>(NContributingNodes[node]) * DataResolution * DataResolution;
}

float QelFlowInfo::get_DrainageArea_square_km(int node) const
{
  return get_DrainageArea_square_m(node) / 1000000;
}

// ===========================================================================
// Upslope and downslope queries
// ===========================================================================

std::vector<int> QelFlowInfo::get_upslope_nodes(int node) const
{
  if (node < 0 || node >= NDataNodes)
    qel_fatal("the node index does not exist");
  const auto first = SVector.begin() + SVectorIndex[node];
  return std::vector<int>(first, first + NContributingNodes[node]);
}

std::vector<int> QelFlowInfo::get_upslope_nodes_include_outlet(int node) const
{
  return get_upslope_nodes(node);
}

int QelFlowInfo::is_node_upstream(int current_node, int test_node) const
{
  check_node(current_node);
  check_node(test_node);
  const int first = SVectorIndex[current_node];
  const int tested = SVectorIndex[test_node];
  return (tested >= first && tested < first + NContributingNodes[current_node]) ? 1 : 0;
}

std::vector<int> QelFlowInfo::retrieve_contributing_pixels_from_node_list(std::vector<int> nodes) const
{
  std::vector<int> counts;
  counts.reserve(nodes.size());
  for (int node : nodes)
  {
    check_node(node);
    counts.push_back(NContributingNodes[node]);
  }
  return counts;
}

int QelFlowInfo::find_farthest_upslope_node(int node, QelRaster& raster) const
{
  check_node(node);
  check_same_grid(raster);
  int farthest = node;
  float largest = 0;
  const int first = SVectorIndex[node];
  for (int position = first; position < first + NContributingNodes[node]; ++position)
  {
    const int upslope = SVector[position];
    const float value = raster.get_data_element(NodeRow[upslope], NodeCol[upslope]);
    if (value > largest)
    {
      largest = value;
      farthest = upslope;
    }
  }
  return farthest;
}

std::vector<int> QelFlowInfo::get_flow_path(int node) const
{
  check_node(node);
  std::vector<int> path(1, node);
  int current = node;
  while (Receivers[current] != current)
  {
    current = Receivers[current];
    path.push_back(current);
  }
  return path;
}

std::vector<int> QelFlowInfo::get_flow_path(float x, float y) const
{
  int row = 0, col = 0;
  if (!cell_of_point(x, y, row, col) || !is_node_cell(row, col))
    return std::vector<int>();
  return get_flow_path(node_of_cell(row, col));
}

int QelFlowInfo::get_downslope_node_after_fixed_visited_nodes(int start_node, int outlet, int n_visited,
                                                              QelIndexRaster& visited) const
{
  check_same_grid(visited);
  const bool unlimited = n_visited == -9999;
  int already_visited = 0;
  int current = start_node;
  while (true)
  {
    check_node(current);
    const int receiver = Receivers[current];
    if (receiver == outlet || receiver == current)
      return receiver;
    const int row = NodeRow[receiver];
    const int col = NodeCol[receiver];
    if (visited.get_data_element(row, col) == 1)
    {
      ++already_visited;
      if (!unlimited && already_visited >= n_visited)
        return receiver;
    }
    else
    {
      visited.set_data_element(row, col, 1);
      if (!unlimited && already_visited >= n_visited)
        return receiver;
    }
    current = receiver;
  }
}

int QelFlowInfo::find_nearest_node_in_vector(int node, std::vector<int> candidates) const
{
  check_node(node);
  int nearest_node = NoDataValue;
  float nearest = 1e13f;
  for (int candidate : candidates)
  {
    check_node(candidate);
    const float row_distance = static_cast<float>(NodeRow[candidate] - NodeRow[node]) * DataResolution;
    const float col_distance = static_cast<float>(NodeCol[candidate] - NodeCol[node]) * DataResolution;
    const float distance = std::sqrt(row_distance * row_distance + col_distance * col_distance);
    if (distance < nearest)
    {
      nearest = distance;
      nearest_node = candidate;
    }
  }
  return nearest_node;
}

float QelFlowInfo::step_length(int node) const
{
  switch (retrieve_flow_length_code_of_node(node))
  {
    case 1:
      return DataResolution;
    case 2:
      return DataResolution * QelD8::DiagonalLength;
    default:
      return 0;
  }
}

// The raster takes the grid over instead of copying it, which would hold a
// second whole grid for a moment: callers hand over a grid built for the
// result, or a copy of a member grid.
QelIndexRaster QelFlowInfo::index_raster_of(const TNT::Array2D<int>& grid) const
{
  QelIndexRaster raster;
  raster.create_sharing(grid_header(), grid);
  return raster;
}

QelRaster QelFlowInfo::raster_of(const TNT::Array2D<float>& grid) const
{
  QelRaster raster;
  raster.create_sharing(grid_header(), grid);
  return raster;
}
