// One single-thread channel of the flow routing: the run of nodes from a start
// node down the chain of receivers to an end node, with the row and column of
// each node and the junction numbers of its two ends where the caller knows
// them.
//
// The channel keeps a copy of the grid header and georeferencing strings of
// the flow routing it was traced in, but no reference to it: every operation
// that needs node properties takes that same QelFlowInfo again. Element 0 of
// the sequences is the upstream end; element i+1 is the receiver of element i.
#ifndef QelIndexChannel_HPP
#define QelIndexChannel_HPP

#include <map>
#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

class QelIndexChannel : public QelGridded
{
  public:
    // ---- Construction ----

    QelIndexChannel() { create(); }
    QelIndexChannel(int start_node, int end_node, const QelFlowInfo& FlowInfo)
    {
      create(start_node, end_node, FlowInfo);
    }
    QelIndexChannel(int start_junction, int start_node, int end_junction, int end_node, const QelFlowInfo& FlowInfo)
    {
      create(start_junction, start_node, end_junction, end_node, FlowInfo);
    }

    // Empty sequences and map.
    void create();
    // Traced from the start node down to the end node; both junctions -1.
    void create(int start_node, int end_node, const QelFlowInfo& FlowInfo);
    void create(int start_junction, int start_node, int end_junction, int end_node, const QelFlowInfo& FlowInfo);
    // The channel between two map points: element 0 of the coordinate vectors
    // is the upstream point, element 1 the downstream one. The channel starts
    // at the first node below the upstream point whose drainage area (m^2)
    // reaches `threshold_area` and ends at the first node that comes closer
    // than `threshold_distance` (m) to the downstream point.
    void create(std::vector<float>& x_coordinates, std::vector<float>& y_coordinates, const QelFlowInfo& FlowInfo,
                float threshold_area, float threshold_distance);

    // ---- Queries ----

    int get_StartJunction() const { return StartJunction; }
    int get_StartNode() const { return StartNode; }
    int get_EndJunction() const { return EndJunction; }
    int get_EndNode() const { return EndNode; }
    int get_n_nodes_in_channel() const { return static_cast<int>(NodeSequence.size()); }
    const std::vector<int>& get_NodeSequence() const { return NodeSequence; }
    const std::vector<int>& get_RowSequence() const { return RowSequence; }
    const std::vector<int>& get_ColSequence() const { return ColSequence; }

    // The node at a position; a negative position falls back to 0 after a
    // warning, one beyond the channel is fatal.
    int get_node_in_channel(int position) const;
    void get_node_row_col_in_channel(int position, int& node, int& row, int& col) const;
    int get_contributing_pixels_at_node(int position, const QelFlowInfo& FlowInfo) const;
    // The node above the end node; the end node itself for a one-node channel.
    int get_contributing_pixels_at_penultimate_node(const QelFlowInfo& FlowInfo) const;
    void get_row_column_of_end_node(const QelFlowInfo& FlowInfo, int& row, int& col) const;

    // Drops the last node; EndJunction becomes NoDataValue.
    void truncate_final_node();

    // Cell centres in channel order; the vectors are replaced.
    void get_coordinates_of_channel_nodes(std::vector<float>& x, std::vector<float>& y) const;
    // Cell centres from the flow routing, appended to the vectors.
    void get_coordinates_of_channel_nodes(std::vector<double>& x, std::vector<double>& y,
                                          const QelFlowInfo& FlowInfo) const;

    // ---- Tables and rasters ----

    // path + prefix + "_index_chan.csv": "id,x,y,row,column".
    void write_channel_to_csv(std::string path, std::string prefix) const;
    // path + prefix + "_index_chan.csv":
    // "id,row,column,flow_distance,elevation,latitude,longitude,x,y".
    void write_channel_to_csv(std::string path, std::string prefix, const QelFlowInfo& FlowInfo,
                              const QelRaster& FlowDistance, const QelRaster& Elevation) const;
    // Sets the channel's cells to 1 in a raster of the channel's grid, so that
    // channels of one flow routing accumulate in one raster.
    void append_index_channel_to_index_raster(QelIndexRaster& Raster) const;
    // 1 on the channel, NoDataValue elsewhere.
    QelIndexRaster print_index_channel_to_index_raster() const;

  protected:
    // Follows the receivers from StartNode until EndNode or a base level; the
    // shared body of every tracing create (QelChannel's included).
    void trace_from_start_to_end(const QelFlowInfo& FlowInfo, bool report_single_pixel);
    // Ends the run unless 0 <= position < number of nodes.
    void check_position(int position, const std::string& below_message, const std::string& beyond_message) const;
    // The channel's cells in an NRows x NCols grid.
    void mark_cells(TNT::Array2D<int>& grid, bool write_node_index) const;
    QelIndexRaster raster_of(const TNT::Array2D<int>& grid) const;

    int StartJunction = -1;
    int StartNode = -9999;
    int EndJunction = -1;
    int EndNode = -9999;
    std::vector<int> RowSequence;
    std::vector<int> ColSequence;
    std::vector<int> NodeSequence;
};

#endif
