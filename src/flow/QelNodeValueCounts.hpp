// How the values of a raster fall at the nodes of a flow routing: a raster
// that is summed down the flow paths (precipitation into discharge) must
// hold a value at every node, and its signs decide what the sums can be.
#ifndef QelNodeValueCounts_HPP
#define QelNodeValueCounts_HPP

#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

// Nodes of the routing where the raster is nodata, below 0 and above 0
// (0 itself is none of these). Cells that are no node are not looked at.
struct QelNodeValueCounts
{
    long long Nodata = 0;
    long long Negative = 0;
    long long Positive = 0;
};

// The counts of `raster`, read by row and column, which must be on the
// routing's grid.
QelNodeValueCounts qel_count_node_values(const QelFlowInfo& flow, const QelRaster& raster);

#endif
