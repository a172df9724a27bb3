// The streams of a channel network grouped by Strahler order, for statistics
// of stream ordering.
//
// A stream of order k starts at a junction that is the top of its order (a
// source for order 1, or the confluence of two or more order k-1 streams)
// and runs down to the node above the first junction where the order
// changes, its receiver junction. A stream that reaches a base level without
// a change of order has no receiver junction and is not kept. Per stream the
// class holds its start and receiver junctions, its start and end nodes, and
// on request its length along the flow path, its drop and its Tokunaga index
// (the stream's order followed by the order it drains into; 11k for the
// streams whose meeting makes order k+1).
//
// The object copies the grid header and georeferencing of the flow routing
// and keeps no reference to it or to the network: operations that need them
// take the same QelJunctionNetwork and QelFlowInfo again.
#ifndef QelStrahlerLinks_HPP
#define QelStrahlerLinks_HPP

#include <map>
#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "raster/QelIndexRaster.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRaster.hpp"

class QelStrahlerLinks : public QelGridded
{
  public:
    // ---- Construction ----

    QelStrahlerLinks() { create(); }
    QelStrahlerLinks(const QelJunctionNetwork& ChannelNetwork, const QelFlowInfo& FlowInfo)
    {
      create(ChannelNetwork, FlowInfo);
    }

    // Prints that a network and a flow routing are needed.
    void create();
    void create(const QelJunctionNetwork& ChannelNetwork, const QelFlowInfo& FlowInfo);

    // ---- Members (read only); [order - 1][stream] ----

    const std::vector<std::vector<int>>& get_SourceJunctionVecVec() const { return SourceJunctionVecVec; }
    const std::vector<std::vector<int>>& get_ReceiverJunctionVecVec() const { return ReceiverJunctionVecVec; }
    const std::vector<std::vector<int>>& get_SourceNodeVecVec() const { return SourceNodeVecVec; }
    const std::vector<std::vector<int>>& get_SourceRowVecVec() const { return SourceRowVecVec; }
    const std::vector<std::vector<int>>& get_SourceColVecVec() const { return SourceColVecVec; }
    const std::vector<std::vector<int>>& get_EndNodeVecVec() const { return EndNodeVecVec; }
    const std::vector<std::vector<int>>& get_EndRowVecVec() const { return EndRowVecVec; }
    const std::vector<std::vector<int>>& get_EndColVecVec() const { return EndColVecVec; }
    const std::vector<std::vector<float>>& get_DropVecVec() const { return DropVecVec; }
    const std::vector<std::vector<float>>& get_LengthVecVec() const { return LengthVecVec; }
    const std::vector<std::vector<int>>& get_TokunagaIndexVecVec() const { return TokunagaIndexVecVec; }
    const TNT::Array2D<int>& get_TokunagaOrderArray() const { return TokunagaOrderArray; }

    // ---- Streams ----

    // The start and end nodes (with rows and columns) of every stream.
    void populate_NodeRowCol_vecvecs(const QelJunctionNetwork& ChannelNetwork, const QelFlowInfo& FlowInfo);
    // Flow length (m) from each start node to its receiver junction.
    void calculate_lengths(const QelFlowInfo& FlowInfo);
    // Elevation at the start node minus that at the end node.
    void calculate_drops(const QelFlowInfo& FlowInfo, const QelRaster& Elevation);
    // path + "Lengths_Order_" + k + "_" + name + ".txt", one per order.
    void print_lengths(std::string path, std::string name) const;
    // path + "Drops_Order_" + k + "_" + name + ".txt", one per order.
    void print_drops(std::string path, std::string name) const;
    // path + "Number_Streams_" + name + ".txt": "k n" per order.
    void print_number_of_streams(std::string path, std::string name) const;

    // ---- Basins free of edge influence ----

    // 1 on every basin above a stream end that no edge or nodata cell
    // drains into, 0 elsewhere on the data, the raster's nodata outside.
    QelIndexRaster get_no_edge_influence_mask(const QelFlowInfo& FlowInfo,
                                              const QelIndexRaster& EdgeInfluence) const;
    // The topography on those basins only.
    QelRaster get_no_edge_influence_raster(const QelFlowInfo& FlowInfo, const QelRaster& Topography) const;

    // ---- Tokunaga analysis ----

    // The Tokunaga index of every stream (replacing earlier ones), then the grid.
    void CalculateTokunagaIndexes(const QelJunctionNetwork& ChannelNetwork, const QelFlowInfo& FlowInfo);
    // Each stream's cells, from start to end node, take its index.
    void PopulateTokunagaOrderArray(const QelFlowInfo& FlowInfo);
    // path + "TokunagaData_" + name + ".csv": "strahler_order,tokunaga_index,length".
    void WriteTokunagaData(std::string path, std::string name) const;
    // name + ".csv": "latitude,longitude,TokunagaOrder,StrahlerOrder" per stream cell.
    void WriteTokunagaChannelsCSV(const QelJunctionNetwork& ChannelNetwork, std::string name) const;
    QelIndexRaster WriteTokunagaRaster() const;

  private:
    // One file per order of a per-stream quantity.
    void print_per_order(const std::vector<std::vector<float>>& values, const std::string& path,
                         const std::string& prefix, const std::string& name) const;

    std::vector<std::vector<int>> SourceJunctionVecVec;
    std::vector<std::vector<int>> ReceiverJunctionVecVec;
    std::vector<std::vector<int>> SourceNodeVecVec;
    std::vector<std::vector<int>> SourceRowVecVec;
    std::vector<std::vector<int>> SourceColVecVec;
    std::vector<std::vector<int>> EndNodeVecVec;
    std::vector<std::vector<int>> EndRowVecVec;
    std::vector<std::vector<int>> EndColVecVec;
    std::vector<std::vector<float>> DropVecVec;
    std::vector<std::vector<float>> LengthVecVec;
    std::vector<std::vector<int>> TokunagaIndexVecVec;
    TNT::Array2D<int> TokunagaOrderArray;
};

#endif
