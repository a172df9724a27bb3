// QelFlowInfo: construction of the D8 network (numbering, routing with the
// edge rules, donor lists, the node stack) and the node lookups and upslope /
// downslope queries.
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelFatal.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"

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
      qel_warning_stream() << "WARNING!!! " << Names[side] << " boundary is periodic! Changing "
                           << Names[opposite[side]] << " boundary to periodic" << std::endl;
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

// One offer of SteepestDescent for a cell off the outer ring: the same drop,
// weight and strict comparison, without a branch.
template <int K>
inline void offer_neighbour(float centre, float neighbour, float ndv, float& best_drop, int& direction)
{
  float drop = centre - neighbour;
  if (QelD8::is_diagonal(K))
    drop = drop * QelD8::DiagonalWeight;
  const bool steeper = (drop > best_drop) & (neighbour != ndv);
  best_drop = steeper ? drop : best_drop;
  direction = steeper ? K : direction;
}

// The D8 codes (-1: none) of the cells from `first` up to, not including,
// `end` (off the outer ring) of a row, from the row and the rows above and
// below it, `no_direction` at nodata cells. Each cell takes its eight
// neighbours in code order with the arithmetic of SteepestDescent, so the
// edge rules, which use that, choose alike; several cells are taken
// together.
void interior_directions(const float* __restrict above, const float* __restrict z, const float* __restrict below,
                         int first, int end, float ndv, std::int8_t no_direction, std::int8_t* __restrict codes)
{
  for (int col = first; col < end; ++col)
  {
    const float centre = z[col];
    float best = 0.0f;
    int direction = -1;
    offer_neighbour<0>(centre, above[col], ndv, best, direction);
    offer_neighbour<1>(centre, above[col + 1], ndv, best, direction);
    offer_neighbour<2>(centre, z[col + 1], ndv, best, direction);
    offer_neighbour<3>(centre, below[col + 1], ndv, best, direction);
    offer_neighbour<4>(centre, below[col], ndv, best, direction);
    offer_neighbour<5>(centre, below[col - 1], ndv, best, direction);
    offer_neighbour<6>(centre, z[col - 1], ndv, best, direction);
    offer_neighbour<7>(centre, above[col - 1], ndv, best, direction);
    direction = centre == ndv ? no_direction : direction;
    codes[col] = static_cast<std::int8_t>(direction);
  }
}

#if defined(__SSE2__)
// The offer of direction K to 16 cells from `col` on, none of them or their
// neighbours nodata. max(drop, best) is drop where drop > best and best
// otherwise, a NaN drop included, as the strict comparison keeps it. A cell's
// code is kept as K + 1 (0: none so far); since the directions come in
// ascending order, the last one offered that is steeper is the largest.
template <int K>
inline void offer_neighbour_16(const float* z, const float* neighbour_row, int col, __m128 best[4], __m128i& code)
{
  __m128i steeper[4];
  for (int j = 0; j < 4; ++j)
  {
    __m128 drop = _mm_sub_ps(_mm_loadu_ps(z + col + 4 * j),
                             _mm_loadu_ps(neighbour_row + col + QelD8::ColOffset[K] + 4 * j));
    if (QelD8::is_diagonal(K))
      drop = _mm_mul_ps(drop, _mm_set1_ps(QelD8::DiagonalWeight));
    steeper[j] = _mm_castps_si128(_mm_cmpgt_ps(drop, best[j]));
    best[j] = _mm_max_ps(drop, best[j]);
  }
  const __m128i steeper_bytes =
      _mm_packs_epi16(_mm_packs_epi32(steeper[0], steeper[1]), _mm_packs_epi32(steeper[2], steeper[3]));
  code = _mm_max_epu8(code, _mm_and_si128(steeper_bytes, _mm_set1_epi8(static_cast<char>(K + 1))));
}

// interior_directions for the interior cells of a row when neither it nor
// the rows above and below hold nodata, 16 cells at a time.
void interior_directions_without_nodata(const float* above, const float* z, const float* below, int ncols, float ndv,
                                        std::int8_t no_direction, std::int8_t* codes)
{
  int col = 1;
  for (; col + 16 <= ncols - 1; col += 16)
  {
    __m128 best[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    __m128i code = _mm_setzero_si128();
    offer_neighbour_16<0>(z, above, col, best, code);
    offer_neighbour_16<1>(z, above, col, best, code);
    offer_neighbour_16<2>(z, z, col, best, code);
    offer_neighbour_16<3>(z, below, col, best, code);
    offer_neighbour_16<4>(z, below, col, best, code);
    offer_neighbour_16<5>(z, below, col, best, code);
    offer_neighbour_16<6>(z, z, col, best, code);
    offer_neighbour_16<7>(z, above, col, best, code);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + col), _mm_sub_epi8(code, _mm_set1_epi8(1)));
  }
  interior_directions(above, z, below, col, ncols - 1, ndv, no_direction, codes);
}
#else
void interior_directions_without_nodata(const float* above, const float* z, const float* below, int ncols, float ndv,
                                        std::int8_t no_direction, std::int8_t* codes)
{
  interior_directions(above, z, below, 1, ncols - 1, ndv, no_direction, codes);
}
#endif

// A cell's donors as bits, one per neighbour in row-major order (north-west,
// north, north-east, west, east, south-west, south, south-east), so that the
// bits from low to high list them in ascending node order wherever the grid
// does not wrap. The neighbour of bit b is a donor when its D8 code is
// DonorCodeOfBit[b], the direction that points back at the cell.
constexpr int DonorBitRowOffset[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int DonorBitColOffset[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr std::int8_t DonorCodeOfBit[8] = {3, 4, 5, 2, 6, 1, 0, 7};

// The donor bits of one cell from the codes of the rows above, at and below
// its own (`rows`; null beyond the first and last rows), no side wrapping.
std::uint8_t donor_bits_of_cell(const std::int8_t* const rows[3], int ncols, int col)
{
  unsigned bits = 0;
  for (int b = 0; b < 8; ++b)
  {
    const std::int8_t* row = rows[1 + DonorBitRowOffset[b]];
    const int ncol = col + DonorBitColOffset[b];
    if (row != nullptr && ncol >= 0 && ncol < ncols && row[ncol] == DonorCodeOfBit[b])
      bits |= 1u << b;
  }
  return static_cast<std::uint8_t>(bits);
}

// The donor bits of every cell of a row, once the codes of its neighbour
// rows are set: the cells off the grid's border all at once, compared with
// their eight neighbours without a branch.
void donor_bits_of_row(const std::int8_t* above, const std::int8_t* row, const std::int8_t* below, int ncols,
                       std::uint8_t* __restrict bits)
{
  const std::int8_t* const rows[3] = {above, row, below};
  if (above == nullptr || below == nullptr || ncols < 3)
  {
    for (int col = 0; col < ncols; ++col)
      bits[col] = donor_bits_of_cell(rows, ncols, col);
    return;
  }
  bits[0] = donor_bits_of_cell(rows, ncols, 0);
  for (int col = 1; col < ncols - 1; ++col)
  {
    const unsigned b = static_cast<unsigned>(above[col - 1] == DonorCodeOfBit[0]) |
                       static_cast<unsigned>(above[col] == DonorCodeOfBit[1]) << 1 |
                       static_cast<unsigned>(above[col + 1] == DonorCodeOfBit[2]) << 2 |
                       static_cast<unsigned>(row[col - 1] == DonorCodeOfBit[3]) << 3 |
                       static_cast<unsigned>(row[col + 1] == DonorCodeOfBit[4]) << 4 |
                       static_cast<unsigned>(below[col - 1] == DonorCodeOfBit[5]) << 5 |
                       static_cast<unsigned>(below[col] == DonorCodeOfBit[6]) << 6 |
                       static_cast<unsigned>(below[col + 1] == DonorCodeOfBit[7]) << 7;
    bits[col] = static_cast<std::uint8_t>(b);
  }
  bits[ncols - 1] = donor_bits_of_cell(rows, ncols, ncols - 1);
}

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

void QelFlowInfo::create(const QelRaster& topography)
{
  std::vector<std::string> no_flux(4, "No Flux");
  create(no_flux, topography);
}

void QelFlowInfo::create(const std::vector<std::string>& boundary_conditions, const QelRaster& topography)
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
  // row by row, and the stack with the stack positions and contributing
  // counts. No grid of node indices is built: the routing numbers the rows a
  // few ahead of it, and the stack finds a cell's node from its row's first
  // node, counted with the data cells.
  // Without a periodic side, neighbours in row-major order are nodes in
  // ascending order, and the routing also keeps the donors of each cell as
  // bits, from which the stack is walked.
  allocate_storage();
  qel_map_in_pages(storage_blocks());
  PeriodicSides = periodic_sides_of(BoundaryConditions);
  const bool wraps = PeriodicSides != 0;
  const std::size_t cells = static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols);
  // Every cell's bits are set by the routing.
  std::unique_ptr<std::uint8_t[]> donor_bits;
  if (!wraps)
  {
    donor_bits.reset(new std::uint8_t[cells]);
    qel_map_in_pages(donor_bits.get(), cells);
  }
  route_nodes(elevation, donor_bits.get());
  build_stack(donor_bits.get());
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
  Numbering = QelNodeNumbering(elevation, static_cast<float>(NoDataValue));
  const std::int64_t data_cells = Numbering.data_cell_count();
  if (data_cells > std::numeric_limits<int>::max())
    qel_fatal("\nFATAL ERROR: QelFlowInfo: the raster has " + std::to_string(data_cells) +
              " data cells; node indices are 32-bit, so at most 2147483647 data cells can be routed");
  NDataNodes = Numbering.node_count();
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
  for (std::vector<int>* v : {&Receivers, &SVector, &NContributingNodes})
    reserve_exactly(*v, n);
}

// In the order the construction fills them.
std::vector<QelPageBlock> QelFlowInfo::storage_blocks() const
{
  const std::size_t cells = static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols);
  const std::size_t nodes = static_cast<std::size_t>(NDataNodes) * sizeof(int);
  return {{cells > 0 ? FlowDirection[0] : nullptr, cells},
          {Receivers.data(), nodes},
          {SVector.data(), nodes},
          {NContributingNodes.data(), nodes}};
}

// The data cells of one row are numbered on from the row's first node in
// column order; a row without nodata by its columns alone.
void QelFlowInfo::number_row(const TNT::Array2D<float>& elevation, int row, int* __restrict index) const
{
  const int ncols = NCols;
  int node = Numbering.row_first_node(row);
  if (Numbering.row_is_full(row))
  {
    for (int col = 0; col < ncols; ++col)
      index[col] = node + col;
    return;
  }
  const float ndv = static_cast<float>(NoDataValue);
  const float* z = elevation[row];
  for (int col = 0; col < ncols; ++col)
  {
    if (z[col] == ndv)
    {
      index[col] = NoDataValue;
      continue;
    }
    index[col] = node;
    ++node;
  }
}

// One pass down the rows numbers the data cells (row-major) one row ahead of
// the routing, which reads the node indices of the rows above and below; a
// periodic north side lets the top row drain into the bottom row, which is
// then numbered first. The cells off the outer ring, where every neighbour
// is inside the grid and no edge rule applies, take the branch-free path of
// interior_directions; the ring takes the edge rules. Both offer the
// directions in code order with the same arithmetic, so they choose the
// same receiver. Between rows without nodata a receiver is a fixed node
// offset away. The donor bits of a row are read from the codes once the row
// below it is routed.
void QelFlowInfo::route_nodes(const TNT::Array2D<float>& elevation, std::uint8_t* donor_bits)
{
  const Edges edges(BoundaryConditions, NRows, NCols);
  const float ndv = static_cast<float>(NoDataValue);
  const auto n = static_cast<std::size_t>(NDataNodes);
  Receivers.resize(n);
  BaseLevelNodes.clear();
  if (NRows == 0 || NCols == 0)
    return;
  NodeRows node_index(NRows, NCols);
  const int ncols = NCols;

  const bool bottom_row_first = NRows > 1 && edges.Kind[North] == EdgeKind::Periodic;
  if (bottom_row_first)
    number_row(elevation, NRows - 1, node_index[NRows - 1]);
  number_row(elevation, 0, node_index[0]);

  // Sets the routing of one node from its steepest-descent direction k (-1:
  // none, a base level) and the receiver's cell.
  auto set_route = [&](int node, int row, int col, int k, int receiver_row, int receiver_col) {
    FlowDirection[row][col] = static_cast<std::int8_t>(k);
    Receivers[node] = node_index[receiver_row][receiver_col];
    if (k < 0)
      BaseLevelNodes.push_back(node);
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

  // The donor bits of a row whose neighbour rows are routed.
  auto set_donor_bits = [&](int row) {
    donor_bits_of_row(row > 0 ? FlowDirection[row - 1] : nullptr, FlowDirection[row],
                      row + 1 < NRows ? FlowDirection[row + 1] : nullptr, ncols,
                      donor_bits + static_cast<std::size_t>(row) * static_cast<std::size_t>(ncols));
  };
  const auto full_row = [&](int row) { return Numbering.row_is_full(row); };

  int* const receivers = Receivers.data();
  // The node in direction k of a node, between rows without nodata, at
  // [k + 1]; k = -1 is the node itself.
  int node_offset[9];
  node_offset[0] = 0;
  for (int k = 0; k < 8; ++k)
    node_offset[k + 1] = QelD8::RowOffset[k] * ncols + QelD8::ColOffset[k];
  for (int row = 0; row < NRows; ++row)
  {
    if (row + 1 < NRows && !(bottom_row_first && row + 1 == NRows - 1))
      number_row(elevation, row + 1, node_index[row + 1]);
    if (row == 0 || row == NRows - 1 || ncols < 3)
    {
      for (int col = 0; col < ncols; ++col)
        route_edge_cell(row, col);
      if (donor_bits != nullptr && row > 0)
        set_donor_bits(row - 1);
      continue;
    }

    std::int8_t* const flow_direction = FlowDirection[row];
    const bool without_nodata = full_row(row - 1) && full_row(row) && full_row(row + 1);
    if (without_nodata)
      interior_directions_without_nodata(elevation[row - 1], elevation[row], elevation[row + 1], ncols, ndv,
                                         NoDirection, flow_direction);
    else
      interior_directions(elevation[row - 1], elevation[row], elevation[row + 1], 1, ncols - 1, ndv, NoDirection,
                          flow_direction);

    // Base levels are listed in node order: the west ring cell comes first.
    route_edge_cell(row, 0);
    if (without_nodata)
    {
      const int first = Numbering.row_first_node(row);
      for (int col = 1; col < ncols - 1; ++col)
      {
        const int k = flow_direction[col];
        const int node = first + col;
        receivers[node] = node + node_offset[k + 1];
        if (k < 0)
          BaseLevelNodes.push_back(node);
      }
    }
    else
    {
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
      const int* index = node_index[row];
      for (int col = 1; col < ncols - 1; ++col)
      {
        const int k = flow_direction[col];
        if (k == NoDirection)
          continue;
        const int node = index[col];
        receivers[node] = target_row[k + 1][col + target_col[k + 1]];
        if (k < 0)
          BaseLevelNodes.push_back(node);
      }
    }
    route_edge_cell(row, ncols - 1);
    if (donor_bits != nullptr)
      set_donor_bits(row - 1);
  }
  if (donor_bits != nullptr)
    set_donor_bits(NRows - 1);
}

void QelFlowInfo::build_stack(const std::uint8_t* donor_bits)
{
  SVector.assign(NDataNodes, NoDataValue);
  std::vector<int> pending;
  int stack_position = 0;
  if (donor_bits == nullptr)
  {
    for (int base_level : BaseLevelNodes)
      add_to_stack(base_level, stack_position, base_level, pending);
    calculate_upslope_reference_indices();
    return;
  }
  // Every node is placed, so every entry is set.
  NContributingNodes.resize(static_cast<std::size_t>(NDataNodes));
  // Per row: neither it nor a row beside it holds nodata.
  std::vector<char> without_nodata(static_cast<std::size_t>(NRows));
  for (int row = 0; row < NRows; ++row)
  {
    const int first_row = std::max(row - 1, 0), end_row = std::min(row + 2, NRows);
    without_nodata[row] =
        Numbering.row_first_node(end_row) - Numbering.row_first_node(first_row) == (end_row - first_row) * NCols;
  }
  std::vector<int> open;
  for (int base_level : BaseLevelNodes)
    place_tree_by_donor_bits(base_level, stack_position, donor_bits, without_nodata.data(), pending, open);
}

// The pre-order of add_to_stack for the tree of one base level, with the
// donors of every node above the base level read from its cell's bits: the
// walk then waits on one small load per node instead of on the derivation of
// each list. A donor beside its receiver in the row is the node before or
// after it; one in the row above or below is found from that row's first
// node. The base level's own list keeps the order its swap gave it.
// The walk goes on to a node's first donor at once and keeps the others
// waiting, so that along a flow path nothing passes through memory.
// It also sets each node's stack position and its contributing count, the
// length of its run: a node with donors stays open until the walk falls
// back below the donors it left waiting.
void QelFlowInfo::place_tree_by_donor_bits(int base_level, int& stack_position, const std::uint8_t* donor_bits,
                                           const char* without_nodata, std::vector<int>& pending,
                                           std::vector<int>& open)
{
  int* const svector = SVector.data();
  int* const contributing = NContributingNodes.data();
  const QelNodeNumbering& numbering = Numbering;
  const int ncols = NCols;
  // The node of the donor in bit b of the node at (row, col).
  const auto donor_node = [&](int node, int row, int col, int b) {
    const int donor_row = row + DonorBitRowOffset[b];
    if (donor_row == row)
      return node + DonorBitColOffset[b];
    return numbering.node_of_data_cell(donor_row, col + DonorBitColOffset[b]);
  };

  // The node and cell in bit b of a node and its cell, in and between rows
  // without nodata.
  std::ptrdiff_t offset_of_bit[8];
  for (int b = 0; b < 8; ++b)
    offset_of_bit[b] = static_cast<std::ptrdiff_t>(DonorBitRowOffset[b]) * ncols + DonorBitColOffset[b];

  // The waiting nodes are held with their rows and columns, three values a
  // node; the open nodes with their stack positions and the height of the
  // waiting list when they were taken, three values each.
  const int first_position = stack_position;
  int position = stack_position;
  svector[position] = base_level;
  ++position;
  const NodeDonors donors = donor_list_of_node(base_level);
  if (pending.size() < 48)
    pending.resize(48);
  if (open.size() < 48)
    open.resize(48);
  std::size_t top = 0;
  std::size_t open_top = 0;
  for (int i = donors.Count - 1; i >= 0; --i)
  {
    const int donor = donors.Nodes[i];
    if (donor != base_level)
    {
      int donor_row = 0, donor_col = 0;
      numbering.cell_of_node(donor, donor_row, donor_col);
      pending[top++] = donor;
      pending[top++] = donor_row;
      pending[top++] = donor_col;
    }
  }
  while (top > 0)
  {
    // The nodes whose donors have all been taken are complete.
    while (open_top > 0 && static_cast<std::size_t>(open[open_top - 1]) >= top)
    {
      contributing[open[open_top - 3]] = position - open[open_top - 2];
      open_top -= 3;
    }
    top -= 3;
    int node = pending[top];
    int row = pending[top + 1];
    int col = pending[top + 2];
    std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(ncols) + col;
    while (true)
    {
      svector[position] = node;
      unsigned bits = donor_bits[cell];
      if (bits == 0)
      {
        contributing[node] = 1;
        ++position;
        break;
      }
      if (open_top + 3 > open.size())
        open.resize(2 * (open_top + 3));
      open[open_top] = node;
      open[open_top + 1] = position;
      open[open_top + 2] = static_cast<int>(top);
      open_top += 3;
      ++position;
      const int first = __builtin_ctz(bits);
      bits &= bits - 1;
      const bool by_offset = without_nodata[row] != 0;
      if (bits != 0)
      {
        if (top + 21 > pending.size())
          pending.resize(2 * (top + 21));
        int* const waiting = pending.data();
        // Highest bit first, so that the lowest is taken first.
        do
        {
          const int b = 31 - __builtin_clz(bits);
          bits &= ~(1u << b);
          waiting[top] = by_offset ? node + static_cast<int>(offset_of_bit[b]) : donor_node(node, row, col, b);
          waiting[top + 1] = row + DonorBitRowOffset[b];
          waiting[top + 2] = col + DonorBitColOffset[b];
          top += 3;
        } while (bits != 0);
      }
      if (by_offset)
      {
        node += static_cast<int>(offset_of_bit[first]);
        cell += offset_of_bit[first];
      }
      else
      {
        node = donor_node(node, row, col, first);
        cell = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(cell) + offset_of_bit[first]);
      }
      row += DonorBitRowOffset[first];
      col += DonorBitColOffset[first];
    }
  }
  for (; open_top > 0; open_top -= 3)
    contributing[open[open_top - 3]] = position - open[open_top - 2];
  contributing[base_level] = position - first_position;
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

// Each node's position, by one pass over the stack. The stack holds every
// node once, so every entry is set.
void QelFlowInfo::index_stack_positions() const
{
  std::vector<int>().swap(SVectorIndex);
  qel_assign_large(SVectorIndex, SVector.size(), 0);
  int* const svector_index = SVectorIndex.data();
  const int* const svector = SVector.data();
  const int n = static_cast<int>(SVector.size());
  for (int position = 0; position < n; ++position)
    svector_index[svector[position]] = position;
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
  int row = 0, col = 0;
  cell_of_node(node, row, col);
  get_x_and_y_locations(row, col, x, y);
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
  cell_of_node(node, row, col);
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
    node_rows.push_back(row_of_node(node));
    node_cols.push_back(col_of_node(node));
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
    values.push_back(raster.get_data_element(row_of_node(node), col_of_node(node)));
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
  cell_of_node(receiver, receiver_row, receiver_col);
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
  int row = 0, col = 0;
  cell_of_node(node, row, col);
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
    const int first = stack_positions()[BaseLevelNodes[i]];
    const int end = i + 1 < BaseLevelNodes.size() ? stack_positions()[BaseLevelNodes[i + 1]] : NDataNodes;
    std::fill(basins.begin() + first, basins.begin() + end, BaseLevelNodes[i]);
  }
  return basins;
}

int QelFlowInfo::retrieve_base_level_node(int node) const
{
  check_node(node);
  return base_level_of_stack_position(stack_positions()[node]);
}

// The trees of the base levels follow one another in the stack in the order
// of BaseLevelNodes, so the tree of a position is found by bisection.
int QelFlowInfo::base_level_of_stack_position(int position) const
{
  std::size_t low = 0, high = BaseLevelNodes.size();
  while (high - low > 1)
  {
    const std::size_t middle = low + (high - low) / 2;
    if (stack_positions()[BaseLevelNodes[middle]] <= position)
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
  return area_of_cells_size_by_size(NContributingNodes[node]);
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
  const auto first = SVector.begin() + stack_positions()[node];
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
  const int first = stack_positions()[current_node];
  const int tested = stack_positions()[test_node];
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
  const int first = stack_positions()[node];
  for (int position = first; position < first + NContributingNodes[node]; ++position)
  {
    const int upslope = SVector[position];
    const float value = raster.get_data_element(row_of_node(upslope), col_of_node(upslope));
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
    const int row = row_of_node(receiver);
    const int col = col_of_node(receiver);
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
    const float row_distance = static_cast<float>(row_of_node(candidate) - row_of_node(node)) * DataResolution;
    const float col_distance = static_cast<float>(col_of_node(candidate) - col_of_node(node)) * DataResolution;
    const float distance = std::sqrt(row_distance * row_distance + col_distance * col_distance);
    if (distance < nearest)
    {
      nearest = distance;
      nearest_node = candidate;
    }
  }
  return nearest_node;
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
