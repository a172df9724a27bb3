// The stream-order grid: one byte a cell until the integer form is asked for
// or an order does not fit a byte, the same orders in either form.
#include "../chi/ChiTinyNetwork.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "network/QelStreamOrderGrid.hpp"
#include "toolbox/QelReport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace
{
// Every cell of the grid as read by row and column.
std::vector<int> cells_of(const QelStreamOrderGrid& grid)
{
  std::vector<int> cells;
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
      cells.push_back(grid[row][col]);
  return cells;
}

std::vector<int> cells_of(const TNT::Array2D<int>& grid)
{
  std::vector<int> cells;
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
      cells.push_back(grid[row][col]);
  return cells;
}
}  // namespace

TEST(QelStreamOrderGrid, OrdersReadBackInBothForms)
{
  const struct
  {
      const char* name;
      int order;
  } cases[] = {{"first order", 1}, {"high order", 127}, {"zero", 0}, {"negative", -5},
               {"beyond a byte", 300}, {"far below a byte", -200}};
  for (const auto& c : cases)
  {
    QelStreamOrderGrid grid(2, 3, -9999);
    grid.set(0, 1, 2);
    grid.set(1, 2, c.order);
    const std::vector<int> expected = {-9999, 2, -9999, -9999, -9999, c.order};
    EXPECT_EQ(cells_of(grid), expected) << c.name;
    EXPECT_EQ(cells_of(grid.int_grid_copy()), expected) << c.name;
    const QelStreamOrderGrid copy = grid.copy();
    EXPECT_EQ(cells_of(grid.as_int_grid()), expected) << c.name;
    // Writes after the switch to the integer form still read back.
    grid.set(0, 0, 4);
    grid.set(0, 1, -9999);
    EXPECT_EQ(cells_of(grid), (std::vector<int>{4, -9999, -9999, -9999, -9999, c.order})) << c.name;
    EXPECT_EQ(cells_of(grid.as_int_grid()), cells_of(grid)) << c.name;
    // The copy made before is its own grid.
    EXPECT_EQ(cells_of(copy), expected) << c.name;
  }
}

// On the tiny network of ChiTinyNetwork.hpp: A (8 15) and B (10 17) are of
// order 1 and join at 23, from where A (23 30 37) is of order 2; C (12 19 26
// 33 40) is of order 1. The orders read the same before and after the
// network hands out its integer grid.
TEST(QelStreamOrderGrid, NetworkOrdersAreTheSameInTheIntegerGrid)
{
  chitest::TinyNetwork tiny;
  const QelJunctionNetwork network(std::vector<int>{8, 10, 12}, tiny.flow);
  std::vector<int> expected(static_cast<std::size_t>(tiny.flow.get_NDataNodes()), -9999);
  for (int node : {8, 15, 10, 17, 12, 19, 26, 33, 40})
    expected[static_cast<std::size_t>(node)] = 1;
  for (int node : {23, 30, 37})
    expected[static_cast<std::size_t>(node)] = 2;
  for (int node = 0; node < tiny.flow.get_NDataNodes(); ++node)
    EXPECT_EQ(network.get_StreamOrder_of_Node(tiny.flow, node), expected[static_cast<std::size_t>(node)])
        << "node " << node;
  const TNT::Array2D<int>& grid = network.get_StreamOrderArray();
  for (int node = 0; node < tiny.flow.get_NDataNodes(); ++node)
  {
    const int row = tiny.flow.row_of_node(node), col = tiny.flow.col_of_node(node);
    EXPECT_EQ(grid[row][col], expected[static_cast<std::size_t>(node)]) << "node " << node;
    EXPECT_EQ(network.get_StreamOrder_of_Node(tiny.flow, node), expected[static_cast<std::size_t>(node)])
        << "node " << node;
  }
}

// The stream-order raster reads back as the orders in every layout, the
// byte grid written row by row ("bil", "flt") or through an integer grid
// ("asc").
TEST(QelStreamOrderGrid, WrittenStreamOrderRasterHoldsTheOrders)
{
  chitest::TinyNetwork tiny;
  const QelJunctionNetwork network(std::vector<int>{8, 10, 12}, tiny.flow);
  qeltest::ScratchDir dir;
  for (const char* extension : {"bil", "flt", "asc"})
  {
    const std::string name = dir.file(std::string("orders_") + extension);
    {
      QelRecordedReport report;
      network.write_stream_order_raster(name, extension);
    }
    const QelIndexRaster written(name, extension, QelRasterReading());
    ASSERT_EQ(written.get_NRows(), tiny.flow.get_NRows()) << extension;
    ASSERT_EQ(written.get_NCols(), tiny.flow.get_NCols()) << extension;
    for (int node = 0; node < tiny.flow.get_NDataNodes(); ++node)
    {
      const int row = tiny.flow.row_of_node(node), col = tiny.flow.col_of_node(node);
      EXPECT_EQ(written.get_data_element(row, col), network.get_StreamOrder_of_Node(tiny.flow, node))
          << extension << " node " << node;
    }
    EXPECT_EQ(written.get_data_element(3, 2), 2) << extension;
    EXPECT_EQ(written.get_data_element(0, 0), -9999) << extension;
  }
}
