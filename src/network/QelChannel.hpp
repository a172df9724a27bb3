// A channel profile: an index channel that also carries the elevation, the
// chi coordinate and the drainage area of every node, with the profile
// analyses (channel slopes, the channel head as the best break of the
// chi-elevation profile, most likely straight segments) and the "_chan.csv"
// table.
//
// Chi is the integral of (A_0 / A)^(m/n) along the flow path from the
// channel's downstream end upwards; its value at the end node is the
// downstream chi given by the caller.
#ifndef QelChannel_HPP
#define QelChannel_HPP

#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "network/QelIndexChannel.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

class QelChannel : public QelIndexChannel
{
  public:
    // ---- Construction ----

    QelChannel() {}
    QelChannel(int start_node, int end_node, float downstream_chi, float m_over_n, float A_0,
               const QelFlowInfo& FlowInfo, const QelRaster& Elevation)
    {
      create_QelC(start_node, end_node, downstream_chi, m_over_n, A_0, FlowInfo, Elevation);
    }

    // Traced from the start to the end node, with the three properties;
    // drainage area from the contributing cells.
    void create_QelC(int start_node, int end_node, float downstream_chi, float m_over_n, float A_0,
                     const QelFlowInfo& FlowInfo, const QelRaster& Elevation);
    // The same with the drainage area (m^2) read from a raster.
    void create_QelC(int start_node, int end_node, float downstream_chi, float m_over_n, float A_0,
                     const QelFlowInfo& FlowInfo, const QelRaster& Elevation, const QelRaster& DrainageArea);
    // The nodes of an index channel (its header replaced by the flow
    // routing's), with the three properties.
    void create_QelC(float downstream_chi, float m_over_n, float A_0, const QelIndexChannel& InChann,
                     const QelFlowInfo& FlowInfo, const QelRaster& Elevation);
    // Tracing only; the properties are left empty.
    void create_QelC(int start_junction, int start_node, int end_junction, int end_node,
                     const QelFlowInfo& FlowInfo);
    void create_QelC(int start_node, int end_node, const QelFlowInfo& FlowInfo);
    // A copy of an index channel without properties.
    void create_QelC(const QelIndexChannel& InChann);

    // Replaces Chi only.
    void calculate_chi(float downstream_chi, float m_over_n, float A_0, const QelFlowInfo& FlowInfo);
    void calculate_chi(float downstream_chi, float m_over_n, float A_0, const QelRaster& DrainageArea,
                       const QelFlowInfo& FlowInfo);

    // The node index of every channel node, NoDataValue elsewhere; the
    // channel takes the flow routing's header first.
    QelIndexRaster print_channel_to_IndexRaster(const QelFlowInfo& FlowInfo);

    const std::vector<float>& get_Elevation() const { return Elevation; }
    const std::vector<float>& get_Chi() const { return Chi; }
    const std::vector<float>& get_DrainageArea() const { return DrainageArea; }

    // ---- Profile analyses ----

    // |slope| of elevation against flow distance over a window of
    // `window_size` nodes centred on each node (cut at the channel's ends).
    std::vector<float> calculate_channel_slopes(int window_size, const QelRaster& FlowDistance) const;
    // The node where the chi-elevation profile breaks best into a lower
    // straight piece and an upper piece, each at least
    // `minimum_segment_length` nodes; NoDataValue when no split scores.
    // Chi is recomputed with downstream chi 0.
    int calculate_channel_heads(int minimum_segment_length, float A_0, float m_over_n, const QelFlowInfo& FlowInfo);
    // The most likely partition of the chi-elevation profile into straight
    // segments, after thinning it to about `target_nodes` points.
    void find_most_likeley_segments(int minimum_segment_length, float sigma, int target_nodes,
                                    std::vector<float>& b_values, std::vector<float>& m_values,
                                    std::vector<float>& r2_values, std::vector<float>& DW_values,
                                    std::vector<float>& thinned_chi, std::vector<float>& thinned_elev,
                                    std::vector<float>& fitted_elev, std::vector<int>& node_ref_thinned,
                                    std::vector<int>& these_segment_lengths, float& this_MLE, int& n_segments,
                                    int& n_data_nodes, float& this_AIC, float& this_AICc);
    // Runs the segment fit for `n_movern` values of m/n from `start_movern`
    // in steps of `d_movern` and returns the m/n of the least AICc
    // (NoDataValue when none was tried). Chi is left at the last m/n tried.
    float find_best_fit_m_over_n_with_segments(int n_movern, float d_movern, float start_movern,
                                               float downstream_chi, float A_0, const QelFlowInfo& FlowInfo,
                                               int minimum_segment_length, float sigma, float target_nodes);

    // path + prefix + "_chan.csv":
    // "id,x,y,row,column,distance_from_outlet,elevation,drainge_area,chi".
    void write_channel_to_csv(std::string path, std::string prefix, const QelRaster& FlowDistance);

  private:
    // Elevation and drainage area of every node, and chi from the downstream end.
    void fill_properties(float downstream_chi, float m_over_n, float A_0, const QelFlowInfo& FlowInfo,
                         const QelRaster& ElevationRaster, const QelRaster* AreaRaster);
    // Chi of every node; the area from the contributing cells or a raster.
    std::vector<float> integrate_chi(float downstream_chi, float m_over_n, float A_0, const QelFlowInfo& FlowInfo,
                                     const QelRaster* AreaRaster) const;
    float area_of_node(int position, const QelFlowInfo& FlowInfo, const QelRaster* AreaRaster) const;

    std::vector<float> Elevation;
    std::vector<float> Chi;
    std::vector<float> DrainageArea;
};

#endif
