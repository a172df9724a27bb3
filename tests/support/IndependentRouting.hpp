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
// nearly equal fails the calling test: the fixtures keep clear of ties.
class IndependentRouting
{
  public:
    IndependentRouting(const std::vector<float>& elevations, int rows, int cols, float nodata = -9999.0f);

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

  private:
    int Rows, Cols;
    std::vector<float> Z;
    float NoData;
    std::vector<int> Receiver;
    std::vector<int> Contributing;
};
}  // namespace qeltest

#endif
