// The steady-state landscape of the chi-store suites routed by the library,
// with its channels and the four rasters the automators read.
#ifndef QELMO_CHI_TEST_LANDSCAPE_HPP
#define QELMO_CHI_TEST_LANDSCAPE_HPP

#include <algorithm>
#include <cstdint>
#include <vector>

#include "SteadyStateLandscape.hpp"
#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"

namespace chitest
{
const double Uplift = 0.001;       // m/yr
const double Erodibility = 2e-5;   // m^0.1/yr for m = 0.45
const double SteadyMChi = Uplift / Erodibility;  // 50
const int ChannelThreshold = 40;   // contributing cells

struct RoutedLandscape
{
    qeltest::SteadyStateLandscape landscape;
    QelFlowInfo flow;
    QelRaster flow_distance, drainage_area;
    // One channel per source: outlet and baselevel node its base-level node;
    // channels of a basin together, the one with the longest flow path first.
    std::vector<int> sources, outlets, baselevels;

    RoutedLandscape(int nrows, int ncols) : landscape(qeltest::steady_state_landscape(nrows, ncols, Uplift,
                                                                                       Erodibility, 0.45))
    {
      std::vector<std::string> boundaries = {"No flux", "No flux", "Base level", "No flux"};
      flow = QelFlowInfo(boundaries, landscape.dem);
      flow_distance = flow.distance_from_outlet();
      drainage_area = flow.write_DrainageArea_to_QelRaster();
      QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
      sources = flow.get_sources_index_threshold(contributing, ChannelThreshold);
      std::stable_sort(sources.begin(), sources.end(), [this](int a, int b) {
        const int base_a = flow.retrieve_base_level_node(a), base_b = flow.retrieve_base_level_node(b);
        if (base_a != base_b)
          return base_a < base_b;
        return distance_of(a) > distance_of(b);
      });
      for (int source : sources)
      {
        outlets.push_back(flow.retrieve_base_level_node(source));
        baselevels.push_back(outlets.back());
      }
    }

    float distance_of(int node) const
    {
      return flow_distance.get_data_element(flow.row_of_node(node), flow.col_of_node(node));
    }

    QelRaster chi(float m_over_n) const { return flow.get_upslope_chi_from_all_baselevel_nodes(m_over_n, 1.0f, 0.0f); }

    void fill_chi_only(QelChiTools& store, float m_over_n)
    {
      QelRaster chi_raster = chi(m_over_n);
      store.chi_map_automator_chi_only(flow, sources, outlets, baselevels, landscape.dem, flow_distance,
                                       drainage_area, chi_raster);
    }

    void fill_segments(QelChiTools& store, float m_over_n)
    {
      QelRaster chi_raster = chi(m_over_n);
      store.chi_map_automator(flow, sources, outlets, baselevels, landscape.dem, flow_distance, drainage_area,
                              chi_raster, 80, 20, 2, 10, 10.0f);
    }
};
// An elevation raster that is a function of chi alone: k_below per unit chi
// up to chi_step and k_above beyond it (a step in uplift rate, frozen into a
// steady profile), plus a deterministic noise of up to `noise` metres on
// every cell with chi > 0. Nodata stays nodata.
inline QelRaster profile_elevation(const QelRaster& chi, float chi_step, float k_above, float k_below, float noise)
{
  TNT::Array2D<float> z = chi.get_RasterData();
  const float ndv = static_cast<float>(chi.get_NoDataValue());
  for (int r = 0; r < z.dim1(); ++r)
    for (int c = 0; c < z.dim2(); ++c)
    {
      const float x = z[r][c];
      if (x == ndv)
        continue;
      std::uint32_t h = static_cast<std::uint32_t>(r) * 2654435761u ^ (static_cast<std::uint32_t>(c) * 40503u + 17u);
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      h ^= h >> 15;
      const float jitter = noise * (2.0f * static_cast<float>(h % 10000u) / 10000.0f - 1.0f);
      z[r][c] = (x <= chi_step ? k_below * x : k_below * chi_step + k_above * (x - chi_step)) + (x > 0 ? jitter : 0.0f);
    }
  return QelRaster(chi.get_NRows(), chi.get_NCols(), chi.get_XMinimum(), chi.get_YMinimum(), chi.get_DataResolution(),
                   ndv, z, chi.get_GeoReferencingStrings());
}
}  // namespace chitest

#endif
