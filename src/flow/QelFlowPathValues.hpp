// A raster's values at the nodes on the flow paths below a set of sources:
// the nodes of the channel network those sources grow. They are kept without
// the raster, so that a whole grid need not be held beside the network only
// for the few per cent of its cells that the network's tables read.
#ifndef QelFlowPathValues_HPP
#define QelFlowPathValues_HPP

#include <cstddef>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

class QelFlowPathValues
{
  public:
    QelFlowPathValues() = default;
    // Every node on the flow path of a source, the source and the base level
    // included; sources that are not nodes of the flow routing are skipped.
    QelFlowPathValues(const QelFlowInfo& flow_info, const std::vector<int>& sources, const QelRaster& raster);

    // The raster's value at the node; the raster's NoDataValue for a node off
    // the paths.
    float at(int node) const;
    std::size_t size() const { return Nodes.size(); }

  private:
    // Nodes are grouped in blocks of 2^BlockShift consecutive node indices;
    // the kept nodes of block b are Nodes[BlockStart[b]] up to (not
    // including) Nodes[BlockStart[b + 1]], so that a lookup scans a few
    // entries.
    static constexpr int BlockShift = 6;
    // Ascending node indices and their values.
    std::vector<int> Nodes;
    std::vector<float> Values;
    std::vector<int> BlockStart;
    float NoDataValue = -9999.0f;
};

#endif
