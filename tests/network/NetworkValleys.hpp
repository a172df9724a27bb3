// The hand-drawn valleys of tests/data that the network suites share, routed
// with no-flux edges, with their nodes by name. Header-only.
#ifndef QELMO_TEST_NETWORK_VALLEYS_HPP
#define QELMO_TEST_NETWORK_VALLEYS_HPP

#include <cmath>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRaster.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

namespace qeltest
{
// network_y: sources A (0,1) and B (0,3) meet at X (2,2); X runs down to Y
// (4,2), where the first-order C from (4,0) joins; Y drains to the outlet O (5,2).
struct NetworkYValley
{
    QelRaster dem{test_data_path("network_y"), "asc", QelRasterReading()};
    QelFlowInfo flow = route_no_flux(dem);
    int A = node(0, 1), B = node(0, 3), C = node(4, 0), X = node(2, 2), Y = node(4, 2), O = node(5, 2);
    QelJunctionNetwork network{std::vector<int>{A, B, C}, flow};
    QelRaster distance = flow.distance_from_outlet();
    int node(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
};

// network_order3: (A, B) meet at X1 (2,2), (C, D) at X2 (2,6); they join at
// Z (4,4), which drains south to O (8,4).
struct NetworkOrder3Valley
{
    QelRaster dem{test_data_path("network_order3"), "asc", QelRasterReading()};
    QelFlowInfo flow = route_no_flux(dem);
    int A = node(0, 2), B = node(2, 0), C = node(0, 6), D = node(2, 8), X1 = node(2, 2), X2 = node(2, 6),
        Z = node(4, 4), O = node(8, 4);
    QelJunctionNetwork network{std::vector<int>{A, B, C, D}, flow};
    QelRaster distance = flow.distance_from_outlet();
    int node(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
    int junction(int n) const { return network.get_Junction_of_Node(n, flow); }
};

// A diagonal valley, drawn here rather than in tests/data: sources A (0,0) and B (0,6) run diagonally,
// three steps each, to the confluence J (3,3), which runs three cardinal
// steps south to the outlet O (6,3) on the bottom edge. 10 m cells on a
// plateau of 100 m.
struct NetworkDiagonalValley
{
    static constexpr float P = 100;
    QelRaster dem = raster_from_rows({{10, P, P, P, P, P, 10},
                                      {P, 9, P, P, P, 9, P},
                                      {P, P, 8, P, 8, P, P},
                                      {P, P, P, 7, P, P, P},
                                      {P, P, P, 6, P, P, P},
                                      {P, P, P, 5, P, P, P},
                                      {P, P, P, 4, P, P, P}});
    QelFlowInfo flow = route_no_flux(dem);
    int A = node(0, 0), B = node(0, 6), J = node(3, 3), O = node(6, 3);
    QelJunctionNetwork network{std::vector<int>{A, B}, flow};
    QelRaster distance = flow.distance_from_outlet();
    int node(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
    int junction(int n) const { return network.get_Junction_of_Node(n, flow); }
    // Distance (m) along the channel from a channel cell of `row` to O: 10 m
    // a step down the stem, 10 sqrt(2) m a step along the arms.
    static double channel_distance(int row)
    {
      return row >= 3 ? 10.0 * (6 - row) : 30.0 + 10.0 * std::sqrt(2.0) * (3 - row);
    }
};
}  // namespace qeltest

#endif
