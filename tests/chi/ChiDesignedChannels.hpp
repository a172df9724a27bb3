// Straight channels with a channel steepness chosen node by node, for the
// knickpoint suites.
//
// Each channel runs down one odd column of an NRows x (2 k + 1) grid, from its
// source row to the southern (base-level) row; the even columns are ridges
// that drain into the channels. Columns 1, 3, 5 ... hold channels 0, 1, 2 ...
// (source keys and baselevel keys alike). Chi is NRows - 1 - row in every
// cell, so it falls by 1 per node; the flow distance falls by 10 m.
//
//   row 0   R  s  R          s source row (here 0), R ridge
//   row 1   R  c  R          c channel nodes the store keeps: the centres of
//   ...     R  c  R            the rudimentary automator's 3-node windows,
//   row N-4 R  c  R            rows source + 1 ... NRows - 4
//   row N-3 R  .  R
//   row N-2 R  .  R
//   row N-1 b  o  b          o outlet (base level)
//
// The rudimentary automator regresses elevation on chi over rows r - 1, r,
// r + 1, so m_chi at row r is (z[r - 1] - z[r + 1]) / 2. The elevation raster
// is built by z[r + 1] = z[r - 1] - 2 m[r] from z = 10000 at the source and
// 10000 - m[first] below it, which gives every kept node exactly its designed
// m_chi (small integers, exact in single precision); a constant m_chi gives
// a straight profile.
#ifndef QELMO_CHI_DESIGNED_CHANNELS_HPP
#define QELMO_CHI_DESIGNED_CHANNELS_HPP

#include <vector>

#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "toolbox/QelReport.hpp"

namespace chitest
{
struct DesignedChannel
{
    int source_row;
    // One value per kept node, from the node below the source downward; a
    // channel that reaches further down than its design (the longest design
    // sets the grid) keeps its last value.
    std::vector<float> m_chi;
};

struct DesignedChannels
{
    int NRows;
    QelRaster dem, elevation, chi, flow_distance, drainage_area;
    QelFlowInfo flow;
    std::vector<int> sources, outlets;
    // The kept nodes of each channel, from upstream down.
    std::vector<std::vector<int>> nodes;

    // All channels share the grid's height, so the longest design sets it.
    explicit DesignedChannels(const std::vector<DesignedChannel>& channels, qeltest::GeoMap map = utm_map())
    {
      NRows = 0;
      for (const DesignedChannel& channel : channels)
        NRows = std::max(NRows, channel.source_row + static_cast<int>(channel.m_chi.size()) + 4);
      const int ncols = 2 * static_cast<int>(channels.size()) + 1;
      std::vector<std::vector<float>> dem_rows(NRows, std::vector<float>(ncols)),
          elevation_rows(NRows, std::vector<float>(ncols, 0.0f)), chi_rows(NRows, std::vector<float>(ncols));
      for (int r = 0; r < NRows; ++r)
        for (int c = 0; c < ncols; ++c)
        {
          dem_rows[r][c] = static_cast<float>(NRows - 1 - r) + (c % 2 == 0 ? 100.0f : 0.0f);
          chi_rows[r][c] = static_cast<float>(NRows - 1 - r);
        }
      for (std::size_t k = 0; k < channels.size(); ++k)
      {
        const int col = 2 * static_cast<int>(k) + 1;
        DesignedChannel channel = channels[k];
        channel.m_chi.resize(NRows - 4 - channel.source_row, channel.m_chi.empty() ? 0.0f : channel.m_chi.back());
        if (channel.m_chi.empty())
          continue;
        std::vector<float> z(NRows, 0.0f);
        z[channel.source_row] = 10000.0f;
        z[channel.source_row + 1] = 10000.0f - channel.m_chi[0];
        for (std::size_t i = 0; i < channel.m_chi.size(); ++i)
        {
          const int r = channel.source_row + 1 + static_cast<int>(i);
          z[r + 1] = z[r - 1] - 2.0f * channel.m_chi[i];
        }
        z[NRows - 1] = -1.0e6f;  // the outlet lies below every window
        for (int r = 0; r < NRows; ++r)
          elevation_rows[r][col] = z[r];
      }
      dem = qeltest::raster_from_rows(dem_rows, 10, -9999, 500000, 4000000, map);
      elevation = qeltest::raster_from_rows(elevation_rows, 10, -9999, 500000, 4000000, map);
      chi = qeltest::raster_from_rows(chi_rows, 10, -9999, 500000, 4000000, map);
      std::vector<std::string> boundaries = {"No flux", "No flux", "Base level", "No flux"};
      flow = QelFlowInfo(boundaries, dem);
      flow_distance = flow.distance_from_outlet();
      drainage_area = flow.write_DrainageArea_to_QelRaster();
      for (std::size_t k = 0; k < channels.size(); ++k)
      {
        const int col = 2 * static_cast<int>(k) + 1;
        sources.push_back(flow.retrieve_node_from_row_and_column(channels[k].source_row, col));
        outlets.push_back(flow.retrieve_node_from_row_and_column(NRows - 1, col));
        std::vector<int> kept;
        for (int r = channels[k].source_row + 1; r <= NRows - 4; ++r)
          kept.push_back(flow.retrieve_node_from_row_and_column(r, col));
        nodes.push_back(kept);
      }
    }

    static qeltest::GeoMap utm_map()
    {
      qeltest::GeoMap map;
      map["ENVI_map_info"] = "{UTM, 1, 1, 500000, 4000600, 10, 10, 33, North, WGS-84, units=Meters}";
      return map;
    }

    // A store filled by the rudimentary automator with 3-node windows.
    void fill(QelChiTools& store)
    {
      QelRecordedReport quiet;
      store.chi_map_automator_rudimentary(flow, sources, outlets, outlets, elevation, flow_distance, drainage_area,
                                          chi, 3);
    }

    // Replaces chi at one node (before fill), e.g. to put a node at chi 0.
    void set_chi(int node, float value)
    {
      chi.set_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node], value);
    }
};

// Designs with raw knickpoints (lambda 0) at known places, 24 nodes each
// (positions 0-23).
// Grouping: m_chi 10 x5 | 9 x3 | 8 x4 | 7 x4 | 9 | 8 x3 | 7 x3 | 6, raw
// knickpoints 5:+1 8:+1 12:+1 16:-2 17:+1 20:+1 23:+1 (jump = above - below).
inline const std::vector<float> GroupingDesign = {10, 10, 10, 10, 10, 9, 9, 9, 8, 8, 8, 8,
                                                  7,  7,  7,  7,  9,  8, 8, 8, 7, 7, 7, 6};
// Sharpness: 10 up to position 12, then 9 9 8 7 7 ...: raw knickpoints at
// positions 13, 15 and 16 (flow distances 130, 110 and 100 m in a 28-row grid).
inline const std::vector<float> SharpnessDesign = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
                                                   10, 9,  9,  8,  7,  7,  7,  7,  7,  7,  7,  7};
}  // namespace chitest

#endif
