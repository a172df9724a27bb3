// A tree of channels draining to one outlet junction of a channel network.
//
// Organization 0 cuts the basin's network into its stream links, one channel
// per junction, in junction-stack order from the outlet's own link upwards.
// Organization 1 takes the longest channel of the basin as the main stem
// (channel 0, ending just above the outlet's receiver junction) and adds the
// longest channel of every tributary that joins the main stem directly,
// optionally pruning small tributaries; each tributary ends at its
// confluence node on the main stem.
//
// The tree keeps the grid header of the flow routing (with the network's
// nodata value) but no reference to either; every operation that needs them
// takes the same QelFlowInfo and QelJunctionNetwork again. It writes the
// channel file, the whitespace-separated layout that LoadChannelTree and
// QelChiNetwork read back: six header lines (rows, columns, x minimum,
// y minimum, cell size, nodata value), then one line per node with channel,
// receiver channel, node on the receiver channel, node index, row, column,
// flow distance, elevation and drainage area.
#ifndef QelIndexChannelTree_HPP
#define QelIndexChannelTree_HPP

#include <string>
#include <vector>

#include "network/QelChannel.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelIndexChannel.hpp"
#include "raster/QelIndexRaster.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRaster.hpp"

class QelIndexChannelTree : public QelGridded
{
  public:
    // ---- Construction ----

    QelIndexChannelTree() {}
    QelIndexChannelTree(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork, int outlet_junction)
    {
      create(FlowInfo, ChannelNetwork, outlet_junction);
    }
    QelIndexChannelTree(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork, int outlet_junction,
                        int organization_switch, const QelRaster& FlowDistance)
    {
      create(FlowInfo, ChannelNetwork, outlet_junction, organization_switch, FlowDistance);
    }
    QelIndexChannelTree(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork, int outlet_junction,
                        int organization_switch, const QelRaster& FlowDistance, int pruning_switch,
                        float pruning_threshold)
    {
      create(FlowInfo, ChannelNetwork, outlet_junction, organization_switch, FlowDistance, pruning_switch,
             pruning_threshold);
    }

    // Organization 0: one channel per stream link of the outlet's basin.
    void create(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork, int outlet_junction);
    // Organization 0 or 1; any other switch is fatal.
    void create(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork, int outlet_junction,
                int organization_switch, const QelRaster& FlowDistance);
    // Organization 1 with tributary pruning. Pruning switch 0: tributary
    // area (m^2) above the threshold; 1: its fraction of the basin area; 2:
    // its fraction of the main stem's area where it joins; any other value:
    // no pruning. All tests are strict.
    void create(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork, int outlet_junction,
                int organization_switch, const QelRaster& FlowDistance, int pruning_switch, float pruning_threshold);

    // ---- Members (read only) ----

    int get_OutletJunction() const { return OutletJunction; }
    int get_OutletNode() const { return OutletNode; }
    int get_OrganizationSwitch() const { return OrganizationSwitch; }
    const std::vector<int>& get_UpslopeJunctions() const { return UpslopeJunctions; }
    const std::vector<QelIndexChannel>& get_IndexChannelVector() const { return IndexChannelVector; }
    const std::vector<int>& get_ReceiverChannel() const { return ReceiverChannel; }
    const std::vector<int>& get_NodeOnReceiverChannel() const { return NodeOnReceiverChannel; }

    // ---- Rasters and profiles (organization 1) ----

    // The channel number of every channel cell; a channel's last cell holds
    // its receiver channel.
    QelIndexRaster TributaryArray_to_QelIndexRaster() const;
    // One profile per channel; a tributary's chi starts from the main stem's
    // chi where it joins.
    std::vector<QelChannel> retrieve_QelChannels_from_tree(float m_over_n, float A_0, const QelFlowInfo& FlowInfo,
                                                           const QelRaster& Elevation) const;

    // ---- Channel file and its tables (organization 1) ----

    // The channel file under exactly the given name.
    void print_QelChannels_for_chi_network_ingestion(const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                                     const QelRaster& FlowDistance, std::string file_name) const;
    // The same with the discharge raster in the ninth field.
    void print_QelChannels_for_chi_network_ingestion(const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                                     const QelRaster& FlowDistance, std::string file_name,
                                                     const QelRaster& Discharge) const;
    // The channel file as CSV with cell-centre coordinates, written to the
    // name up to the extension of its last component + "_for_Arc.csv".
    void convert_chan_file_for_ArcMap_ingestion(std::string channel_file_name) const;
    // The same with drainage area and discharge read from rasters.
    void convert_chan_file_for_ArcMap_ingestion(std::string channel_file_name, const QelRaster& DrainageArea,
                                                const QelRaster& Discharge) const;
    // "channel node row col flow_distance chi elevation drainage_area" per node, no header.
    void print_QelChannels_from_tree(float m_over_n, float A_0, const QelFlowInfo& FlowInfo,
                                     const QelRaster& Elevation, const QelRaster& FlowDistance,
                                     std::string file_name) const;

    // ---- Chi and m/n (organization 0 for the link chi) ----

    // Chi of every node of every link, integrated from the outlet's
    // receiver junction (chi 0) upwards.
    std::vector<std::vector<float>> calculate_chi_from_channel_tree(const QelFlowInfo& FlowInfo,
                                                                    const QelJunctionNetwork& ChannelNetwork,
                                                                    float m_over_n, float A_0) const;
    // "chi elevation" per node of every link, no header.
    void print_chi_vs_elevation_from_channel_tree(const QelRaster& Elevation, const QelFlowInfo& FlowInfo,
                                                  const QelJunctionNetwork& ChannelNetwork, float m_over_n,
                                                  float A_0, std::string file_name) const;
    // The m/n (from start_movern in steps of delta_movern) whose chi makes
    // the main stem's profile straightest by R^2; 0 when none fits. The
    // tested m/n values and their R^2 replace the two vectors.
    float fit_m_over_n_mainstem(std::vector<float>& m_over_n_values, std::vector<float>& r_squared_values,
                                float A_0, const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                float start_movern, float delta_movern, int n_movern) const;
    // The m/n of least cumulative AICc of the segment fits of all channels,
    // with a report under the given name.
    float search_for_best_fit_m_over_n(float A_0, int n_movern, float delta_movern, float start_movern,
                                       int minimum_segment_length, float sigma, int target_nodes,
                                       const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                       std::string file_name) const;

  private:
    // The flow routing's header with the network's nodata value.
    void copy_header(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork);
    void create_links(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork, int outlet_junction);
    void create_main_stem_and_tributaries(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork,
                                          int outlet_junction, const QelRaster& FlowDistance, bool prune,
                                          int pruning_switch, float pruning_threshold);
    // Ends the run with the two lines of `operation` unless the tree has
    // organization 1.
    void require_main_stem_organization(const std::string& operation, const std::string& second_line) const;
    // The channel file, with drainage area from the profiles or, when given,
    // the discharge raster.
    void write_channel_file(const QelFlowInfo& FlowInfo, const QelRaster& Elevation, const QelRaster& FlowDistance,
                            const std::string& file_name, const QelRaster* Discharge) const;
    void convert_channel_file(const std::string& channel_file_name, const QelRaster* DrainageArea,
                              const QelRaster* Discharge) const;

    int OutletJunction = -9999;
    int OutletNode = -9999;
    int OrganizationSwitch = 0;
    std::vector<int> UpslopeJunctions;
    std::vector<QelIndexChannel> IndexChannelVector;
    std::vector<int> ReceiverChannel;
    std::vector<int> NodeOnReceiverChannel;
};

#endif
