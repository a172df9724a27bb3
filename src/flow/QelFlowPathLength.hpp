// The length of a flow path: the cells and the metres (cardinal steps of one
// cell size, diagonal ones of sqrt 2 cell sizes) from a node down its
// receivers to another node, and the words the console reports a distance
// in when a point is moved onto a channel.
#ifndef QelFlowPathLength_HPP
#define QelFlowPathLength_HPP

#include <string>

#include "flow/QelFlowInfo.hpp"

struct QelFlowPathLength
{
    long Cells = 0;
    double Metres = 0;
    // Whether the path met `to`; otherwise it ran to its base level.
    bool Reached = false;
};

// From `from` down to `to`; to the base level of `from` when `to` is not on
// its flow path. Both must be nodes of the flow.
QelFlowPathLength qel_flow_path_length(const QelFlowInfo& flow, int from, int to);

// "1 cell (60 m)", "12 cells (787.279 m)": metres to 6 significant digits.
std::string qel_cells_and_metres(long cells, double metres);

#endif
