// The length of a flow path: the cells and the metres (cardinal steps of one
// cell size, diagonal ones of sqrt 2 cell sizes) from a node down its
// receivers to another node.
#ifndef QelFlowPathLength_HPP
#define QelFlowPathLength_HPP

#include "flow/QelFlowInfo.hpp"

struct QelFlowPathLength
{
    long Cells = 0;
    double Metres = 0;
};

// From `from` down to `to`; to the base level of `from` when `to` is not on
// its flow path. Both must be nodes of the flow.
QelFlowPathLength qel_flow_path_length(const QelFlowInfo& flow, int from, int to);

#endif
