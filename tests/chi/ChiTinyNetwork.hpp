// A tiny two-basin channel network for the chi-store suites, drawn out:
//
//   elevations (10 m cells)      node numbers (row x 7 + col)
//   9  9  9  9  9  9  9           0  1  2  3  4  5  6
//   9  5  9  6  9  7  9           7 [8] 9 [10] 11 [12] 13
//   9  4  9  5  9  6  9          14 [15] 16 [17] 18 [19] 20
//   9  9  3  9  9  5  9          21 22 [23] 24 25 [26] 27
//   9  9  2  9  9  4  9          28 29 [30] 31 32 [33] 34
//   8  8  1  8  8  3  8          35 36 [37] 38 39 [40] 41
//
// The southern row is base level. Channel A runs 8 15 23 30 37, channel B
// 10 17 and joins A at 23, channel C 12 19 26 33 40. Channels are supplied
// as A, B, D (source 15, on A) and C: source keys 0, 1, 2, 3; basin 37 is
// baselevel key 0 and basin 40 key 1.
#ifndef QELMO_CHI_TINY_NETWORK_HPP
#define QELMO_CHI_TINY_NETWORK_HPP

#include <vector>

#include "TestRasters.hpp"
#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"

namespace chitest
{
struct TinyNetwork
{
    QelRaster dem;
    QelFlowInfo flow;
    QelRaster flow_distance, drainage_area, chi;
    std::vector<int> sources{8, 10, 15, 12};
    std::vector<int> outlets{37, 37, 37, 40};
    std::vector<int> baselevels{37, 37, 37, 40};

    explicit TinyNetwork(int nodata = -9999)
    {
      qeltest::GeoMap map;
      map["ENVI_map_info"] = "{UTM, 1, 1, 500000, 4000600, 10, 10, 33, North, WGS-84, units=Meters}";
      dem = qeltest::raster_from_rows({{9, 9, 9, 9, 9, 9, 9},
                                       {9, 5, 9, 6, 9, 7, 9},
                                       {9, 4, 9, 5, 9, 6, 9},
                                       {9, 9, 3, 9, 9, 5, 9},
                                       {9, 9, 2, 9, 9, 4, 9},
                                       {8, 8, 1, 8, 8, 3, 8}},
                                      10, static_cast<float>(nodata), 500000, 4000540, map);
      std::vector<std::string> boundaries = {"No flux", "No flux", "Base level", "No flux"};
      flow = QelFlowInfo(boundaries, dem);
      flow_distance = flow.distance_from_outlet();
      drainage_area = flow.write_DrainageArea_to_QelRaster();
      chi = flow.get_upslope_chi_from_all_baselevel_nodes(0.5f, 1.0f, 0.0f);
    }

    void fill_chi_only(QelChiTools& store)
    {
      store.chi_map_automator_chi_only(flow, sources, outlets, baselevels, dem, flow_distance, drainage_area, chi);
    }
    void fill_rudimentary(QelChiTools& store, int regression_nodes)
    {
      store.chi_map_automator_rudimentary(flow, sources, outlets, baselevels, dem, flow_distance, drainage_area,
                                          chi, regression_nodes);
    }
    void fill_pre(QelChiTools& store)
    {
      store.chi_map_pre_automator(flow, sources, outlets, baselevels, dem, flow_distance, drainage_area, chi, 0, 0,
                                  0, 0, 0);
    }
    float raster_at(const QelRaster& raster, int node) const
    {
      return raster.get_data_element(flow.row_of_node(node), flow.col_of_node(node));
    }
};
}  // namespace chitest

#endif
