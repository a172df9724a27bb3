// Catchments shared by the basin suites: a square catchment drawn by hand and
// the channel network of the example DEM.
#ifndef QELMO_BASIN_FIXTURES_HPP
#define QELMO_BASIN_FIXTURES_HPP

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "basins/QelBasin.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelReport.hpp"
#include "QelFlowInfoFixtures.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

namespace basinfix
{
// A 7 x 7 grid, 10 m cells, every edge a base level. The 5 x 5 block of rows
// and columns 1 to 5 is a valley that drains to its centre column and down it
// to S = (5,3), which drains out at (6,3); the edge cells stand at 100 and
// take no flow. One source at H = (1,3):
//
//     col: 0   1   2   3   4   5   6
//   row 0  .   .   .   .   .   .   .      . = 100 (edge, base level)
//   row 1  .   16  15  H14 15  16  .
//   row 2  .   15  14  13  14  15  .
//   row 3  .   14  13  12  13  14  .      z = 10 + |col - 3| + (5 - row)
//   row 4  .   13  12  11  12  13  .
//   row 5  .   12  11  S10 11  12  .
//   row 6  .   .   .   9.9 .   .   .
//
// Junction 0 is the source H; its receiver is the base-level junction at
// (6,3). The basin of junction 0 is the whole 5 x 5 block grown from S; its
// perimeter is the ring of the 16 block cells next to the edge cells.
struct SquareCatchment
{
    // The same catchment with cells of `cellsize` metres.
    explicit SquareCatchment(float cellsize = 10)
    {
      std::vector<float> cells;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 7; ++col)
        {
          const bool block = row >= 1 && row <= 5 && col >= 1 && col <= 5;
          cells.push_back(block ? 10.0f + std::abs(col - 3) + (5 - row) : 100.0f);
        }
      cells[6 * 7 + 3] = 9.9f;
      dem = qeltest::raster_of(7, 7, cells, -9999, 0, 0, cellsize);
      std::vector<std::string> boundaries(4, "b");
      flow = QelFlowInfo(boundaries, dem);
      QelRecordedReport report;
      network = QelJunctionNetwork(std::vector<int>{node(1, 3)}, flow);
    }
    int node(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
    // The basin grown from the node at (row, col), its messages kept quiet.
    QelBasin basin_above(int row, int col) const
    {
      QelRecordedReport report;
      QelBasin basin;
      basin.create(0, flow, network, node(row, col));
      return basin;
    }
    // A raster of the grid holding `value` everywhere.
    QelRaster constant(float value, float ndv = -9999) const
    {
      return qeltest::raster_of(7, 7, std::vector<float>(49, value), ndv);
    }
    QelRaster dem;
    QelFlowInfo flow;
    QelJunctionNetwork network;
};

// The example DEM (Jacksboro, 60 m) filled and routed with no-flux edges, and
// its channel network grown from every channel head of 100 contributing cells.
struct Example
{
    Example()
    {
      QelRecordedReport report;
      filled = flowfix::filled_example_dem();
      std::vector<std::string> boundaries(4, "n");
      flow = QelFlowInfo(boundaries, filled);
      QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
      network = QelJunctionNetwork(flow.get_sources_index_threshold(contributing, 100), flow);
    }
    std::vector<int> junctions_of_order(int order) const
    {
      std::vector<int> junctions;
      for (int j = 0; j < network.get_NJunctions(); ++j)
        if (network.get_JunctionOrders()[j] == order)
          junctions.push_back(j);
      return junctions;
    }
    QelRaster filled;
    QelFlowInfo flow;
    QelJunctionNetwork network;
};

// Built once per suite binary: filling and routing the DEM is the slow part.
inline const Example& example()
{
  static const std::unique_ptr<Example> built = std::make_unique<Example>();
  return *built;
}
}  // namespace basinfix

#endif
