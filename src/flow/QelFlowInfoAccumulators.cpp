// QelFlowInfo: sums of a raster over the upslope area of every node, the
// per-basin stack vectors and the D8 slope.
//
// Every accumulation is one pass over the stack from its last position to
// its first: each node's donors stand after it, so by the time a node is
// reached its sum is complete and is handed on to its receiver.
#include "flow/QelFlowInfo.hpp"

#include <queue>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// All three accumulators pass this prefix to the grid check, so the fatal message does not tell
// which of them was called.
const char* const AccumulatorWarning = "Warning!!, QelFlowInfo::upslope_area_accumulator";
}  // namespace

// Compares shape, origin and cell size with exact equality, so a raster shifted by a fraction of a
// cell is rejected as well. The callers depend on this because they read the raster with this
// object's own row and column numbers. The no-data value is not compared.
void QelFlowInfo::check_accumulation_grid(const QelRaster& raster, bool with_resampling_advice,
                                          const std::string& operation) const
{
  if (raster.get_NRows() == NRows && raster.get_NCols() == NCols && raster.get_XMinimum() == XMinimum &&
      raster.get_YMinimum() == YMinimum && raster.get_DataResolution() == DataResolution)
    return;
  std::string message = operation + "\nAccumulation raster does not match dimensions of original raster";
  if (with_resampling_advice)
    message += "\nThe resampling need to be done before that step! I will now crash... "
               "\nI have heard that qelmokit does that for you automatically now!";
  qel_fatal(message);
}

// Only the header receives `ndv`; the cells are taken as they stand. Callers therefore fill the
// grid with the same value first, or its empty cells would not match the header.
QelRaster QelFlowInfo::raster_with_nodata(const TNT::Array2D<float>& grid, int ndv) const
{
  return QelRaster(grid_header().with_nodata(ndv), grid);
}

QelIndexRaster QelFlowInfo::index_raster_with_nodata(const TNT::Array2D<int>& grid, int ndv) const
{
  return QelIndexRaster(grid_header().with_nodata(ndv), grid);
}

namespace
{
// The raster value at every node, summed over upslope areas in `Sum`'s
// precision by one reverse pass over the stack.
}  // namespace

template <typename Sum>
std::vector<Sum> QelFlowInfo::upslope_sums(const QelRaster& raster) const
{
  const std::size_t n_nodes = SVector.size();
  std::vector<Sum> sums(n_nodes);
  // Each sum starts as the node's own value, so the result includes the node itself as well as
  // everything upslope.
  for_each_node_cell([&](int node, int row, int col) { sums[node] = raster.get_data_element(row, col); });
  // The test reads `position` before lowering it, so the body runs from n_nodes - 1 down to 0 and
  // an empty stack is skipped without the unsigned counter wrapping. With stack 0, 1, 2, each node
  // draining to the one before and values 1, 2, 3, node 1 becomes 5 and node 0 becomes 6.
  for (std::size_t position = n_nodes; position-- > 0;)
  {
    const int node = SVector[position];
    const int receiver = Receivers[node];
    // A base-level node is its own receiver; without this test its sum would be doubled.
    if (receiver != node)
      sums[receiver] += sums[node];
  }
  return sums;
}

QelRaster QelFlowInfo::upslope_variable_accumulator(const QelRaster& accum_raster) const
{
  qel_notice_stream() << "You are using the old and slow upslope accumulator. " << std::endl
                      << "You should probably use upslope_variable_accumulator_v2" << std::endl
                      << "This version does not accumulate at the base level nodes" << std::endl;
  check_accumulation_grid(accum_raster, false, AccumulatorWarning);
  // Summing in double and narrowing only when the grid is written keeps rounding from building up
  // along long flow paths. Output no-data is this object's value, not the input raster's.
  const std::vector<double> sums = upslope_sums<double>(accum_raster);
  TNT::Array2D<float> grid(NRows, NCols, static_cast<float>(NoDataValue));
  for_each_node_cell([&](int node, int row, int col) { grid[row][col] = static_cast<float>(sums[node]); });
  return raster_with_nodata(grid, NoDataValue);
}

QelRaster QelFlowInfo::upslope_variable_accumulator_v2(const QelRaster& accum_raster, bool include_own_value) const
{
  check_accumulation_grid(accum_raster, true, AccumulatorWarning);
  const std::map<std::string, std::vector<std::vector<int>>> basins = get_map_of_vectors();

  const int input_nodata = accum_raster.get_NoDataValue();
  const float nodata = static_cast<float>(input_nodata);
  TNT::Array2D<float> grid(NRows, NCols, nodata);
  // Cells with data start at zero because the loops below add into the grid in place; the rest
  // keep the input's no-data value.
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (accum_raster.get_data_element(row, col) != nodata)
        grid[row][col] = 0;
  qel_notice_stream() << "Initiated the raster" << std::endl;

  const std::vector<std::vector<int>>& inverted_nodes = basins.at("inverted_stack_order");
  for (const std::vector<int>& basin : inverted_nodes)
  {
    for (int node : basin)
    {
      int row = 0, col = 0;
      cell_of_node(node, row, col);
      // The own value has to go in before the hand-over below, otherwise the receiver would miss
      // it.
      if (include_own_value)
        grid[row][col] += accum_raster.get_data_element(row, col);
      const int receiver = Receivers[node];
      if (receiver != node)
      {
        int receiver_row = 0, receiver_col = 0;
        cell_of_node(receiver, receiver_row, receiver_col);
        grid[receiver_row][receiver_col] += grid[row][col];
      }
    }
  }
  // The basins of base-level nodes that drain only themselves are not in the
  // map; their sum is their own value.
  if (include_own_value)
    for (int base_level : BaseLevelNodes)
      if (donor_count_of_node(base_level) == 1)
      {
        // This test complements the `donor_count > 1` filter in get_map_of_vectors. Change one
        // without the other and a base-level node is either left out or counted twice.
        int row = 0, col = 0;
        cell_of_node(base_level, row, col);
        grid[row][col] += accum_raster.get_data_element(row, col);
      }
  return raster_with_nodata(grid, input_nodata);
}

void QelFlowInfo::upslope_variable_accumulator_v2(const QelRaster& accum_raster) const
{
  upslope_variable_accumulator_v2(accum_raster, true);
}

QelRaster QelFlowInfo::upslope_variable_accumulator_v3(const QelRaster& accum_raster) const
{
  check_accumulation_grid(accum_raster, true, AccumulatorWarning);
  // Same pass as the first version but carried in float, so the last digits of large sums can
  // differ between the two.
  const std::vector<float> sums = upslope_sums<float>(accum_raster);
  const int input_nodata = accum_raster.get_NoDataValue();
  TNT::Array2D<float> grid(NRows, NCols, static_cast<float>(input_nodata));
  for_each_node_cell([&](int node, int row, int col) { grid[row][col] = sums[node]; });
  return raster_with_nodata(grid, input_nodata);
}

QelRaster QelFlowInfo::upslope_average(const QelRaster& accum_raster) const
{
  QelRaster sums = upslope_variable_accumulator_v3(accum_raster);
  TNT::Array2D<float> grid = sums.get_RasterData();
  // The sums include each node's own value, so the count must include the node too: a sum of 6
  // over 3 nodes gives 2. Cells without a node are not visited and stay no-data.
  for_each_node_cell(
      [&](int node, int row, int col) { grid[row][col] /= static_cast<float>(NContributingNodes[node]); });
  return raster_with_nodata(grid, accum_raster.get_NoDataValue());
}

// In every vector the outer index is the basin and the inner one the place within it, so equal
// indices in `stack_order`, `rows`, `cols` and `tracer` describe the same node. The inverted
// vectors run backwards, and `tracer` has no inverted twin.
std::map<std::string, std::vector<std::vector<int>>> QelFlowInfo::get_map_of_vectors() const
{
  // Largest basins first; equal counts leave in the order the heap gives them.
  std::priority_queue<base_level_node_sorter> queue;
  for (int base_level : BaseLevelNodes)
  {
    const int donor_count = donor_count_of_node(base_level);
    if (donor_count > 1)
    {
      base_level_node_sorter entry;
      entry.node = base_level;
      entry.donor_count = donor_count;
      queue.push(entry);
    }
  }

  std::vector<std::vector<int>> stack_order, inverted_stack_order, rows, cols, inverted_rows, inverted_cols, tracer;
  int running_number = 0;
  while (!queue.empty())
  {
    const int base_level = queue.top().node;
    queue.pop();
    std::vector<int> nodes = get_upslope_nodes(base_level);
    std::vector<int> node_rows, node_cols, numbers;
    node_rows.reserve(nodes.size());
    node_cols.reserve(nodes.size());
    numbers.reserve(nodes.size());
    for (int node : nodes)
    {
      int row = 0, col = 0;
      cell_of_node(node, row, col);
      node_rows.push_back(row);
      node_cols.push_back(col);
      // Numbering continues across basins: one of 3 nodes followed by one of 2 gives 0, 1, 2 and
      // then 3, 4.
      numbers.push_back(running_number++);
    }
    // The reversed copies must be made before the moves below empty the source vectors.
    inverted_stack_order.emplace_back(nodes.rbegin(), nodes.rend());
    inverted_rows.emplace_back(node_rows.rbegin(), node_rows.rend());
    inverted_cols.emplace_back(node_cols.rbegin(), node_cols.rend());
    stack_order.push_back(std::move(nodes));
    rows.push_back(std::move(node_rows));
    cols.push_back(std::move(node_cols));
    tracer.push_back(std::move(numbers));
  }

  std::map<std::string, std::vector<std::vector<int>>> vectors;
  // upslope_variable_accumulator_v2 finds its vector by key text with `at`, which throws if the
  // key is renamed here alone.
  vectors["stack_order"] = std::move(stack_order);
  vectors["inverted_stack_order"] = std::move(inverted_stack_order);
  vectors["rows"] = std::move(rows);
  vectors["cols"] = std::move(cols);
  vectors["inverted_rows"] = std::move(inverted_rows);
  vectors["inverted_cols"] = std::move(inverted_cols);
  vectors["tracer"] = std::move(tracer);
  return vectors;
}

// Slope is positive downhill: a node at 105 draining to one at 102 over a step of 30 gets about
// 0.1. A receiver higher than its donor gives a negative value.
QelRaster QelFlowInfo::calculate_d8_slope(const QelRaster& Elevation) const
{
  check_same_grid(Elevation);
  TNT::Array2D<float> slope(NRows, NCols, static_cast<float>(NoDataValue));
  for_each_node_cell([&](int node, int row, int col) {
    const int receiver = Receivers[node];
    if (receiver == node)
    {
      // With itself as receiver a base-level node has no drop to measure, so it is set to zero;
      // the return ends only this node's turn.
      slope[row][col] = 0;
      return;
    }
    // Drop times the reciprocal step, not drop over step: the two round differently.
    const float inverse_step = 1.0f / step_length(node);
    int receiver_row = 0, receiver_col = 0;
    cell_of_node(receiver, receiver_row, receiver_col);
    const float drop =
        Elevation.get_data_element(row, col) - Elevation.get_data_element(receiver_row, receiver_col);
    slope[row][col] = drop * inverse_step;
  });
  return raster_with_nodata(slope, NoDataValue);
}
