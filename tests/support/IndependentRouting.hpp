// Flow routing worked out by the tests themselves, without the library: the
// steepest-descent (D8) receiver of every cell of a small grid, the cells
// draining through each, paths down to base level and chi along them. The
// value suites compare what a program writes with these.
#ifndef QELMO_TEST_INDEPENDENT_ROUTING_HPP
#define QELMO_TEST_INDEPENDENT_ROUTING_HPP

#include <set>
#include <vector>

namespace qeltest
{
// Every data cell (row * cols + col) drains to the neighbour with the
// steepest descent, a diagonal drop counted over sqrt 2 cells; nothing
// drains past the grid's edges or into a nodata cell, and a cell with no
// lower neighbour is a base level. A cell whose two steepest descents are
// nearly equal fails the calling test, unless `equal_descents_to_first` is
// set: then of equal descents the first in the order N, NE, E, SE, S, SW, W,
// NW is taken, the routing's documented rule, for fixtures whose tied cells
// lie where the test does not look.
class IndependentRouting
{
  public:
    IndependentRouting(const std::vector<float>& elevations, int rows, int cols, float nodata = -9999.0f,
                       bool equal_descents_to_first = false);

    int rows() const { return Rows; }
    int cols() const { return Cols; }
    // The cell a cell drains to; -1 at a base level or a nodata cell.
    int receiver(int cell) const { return Receiver[static_cast<std::size_t>(cell)]; }
    bool is_base_level(int cell) const;
    // The cells that drain through `cell`, itself included (0 for nodata).
    int contributing(int cell) const { return Contributing[static_cast<std::size_t>(cell)]; }
    std::set<int> upslope(int cell) const;
    // From `cell` down to its base level, both included.
    std::vector<int> path(int cell) const;
    // The length of the step from `cell` to its receiver: one cell size, or
    // sqrt 2 of them on a diagonal; 0 at a base level.
    double step_length(int cell, double cell_size) const;
    // Flow distance from `cell` down to its base level.
    double flow_distance(int cell, double cell_size) const;
    // Chi of `cell`: the sum down its path of step length x (A_0 / A)^(m/n),
    // A each stepping cell's own drainage area (contributing cells x cell
    // area); 0 at the base level.
    double chi(int cell, double cell_size, double m_over_n, double A_0) const;
    // Whether `donor` drains to `cell` in one step.
    bool drains_to(int donor, int cell) const { return receiver(donor) == cell; }
    // The donors of `cell` that drain `threshold` cells or more.
    std::vector<int> channel_donors(int cell, int threshold) const;
    // The Strahler order of every cell of the channel network of cells that
    // drain `threshold` cells or more (0 off it): 1 at a channel head, the
    // highest order of the donors below a confluence, one more where two
    // donors share it.
    std::vector<int> strahler_orders(int threshold) const;
    // The first cell of the channel link that holds the channel cell `cell`:
    // up the link's cells to its head or to the confluence it starts at.
    int link_head(int cell, int threshold) const;

  private:
    int Rows, Cols;
    std::vector<float> Z;
    float NoData;
    std::vector<int> Receiver;
    std::vector<int> Contributing;
};
}  // namespace qeltest

#endif
