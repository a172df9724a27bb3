// A raster's values at the nodes on the flow paths below a set of sources:
// the nodes of the channel network those sources grow. They are kept without
// the raster, so that a whole grid need not be held beside the network only
// for the few per cent of its cells that the network's tables read.
#ifndef QelFlowPathValues_HPP
#define QelFlowPathValues_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelNodeKeySet.hpp"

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
    std::size_t size() const { return Values.size(); }

  private:
    // The kept nodes, and their values in ascending node order: a node's
    // value is at its rank among them.
    QelNodeKeySet Kept;
    std::vector<float> Values;
    float NoDataValue = -9999.0f;
};

#endif
