// Small grids and the example DEM shared by the flow-network suites of
// channel heads, accumulators, measures, node lists and tagging.
#ifndef QELMO_FLOWINFO_FIXTURES_HPP
#define QELMO_FLOWINFO_FIXTURES_HPP

#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

namespace flowfix
{
const float NDV = -9999;
const int INDV = -9999;

// A raster with the network's header holding one value everywhere.
inline QelRaster constant_like(const QelFlowInfo& flow, float value)
{
  TNT::Array2D<float> grid(flow.get_NRows(), flow.get_NCols(), value);
  return QelRaster(flow.get_NRows(), flow.get_NCols(), flow.get_XMinimum(), flow.get_YMinimum(),
                   flow.get_DataResolution(), static_cast<float>(flow.get_NoDataValue()), grid, {});
}

inline QelIndexRaster index_raster_like(const QelFlowInfo& flow, int fill_value)
{
  return QelIndexRaster(flow.get_NRows(), flow.get_NCols(), flow.get_XMinimum(), flow.get_YMinimum(),
                        flow.get_DataResolution(), flow.get_NoDataValue(), {}, fill_value);
}

// The raster's value at every node of the network, in node order.
template <typename Raster>
std::vector<float> node_values(const QelFlowInfo& flow, const Raster& raster)
{
  std::vector<float> values;
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
    values.push_back(static_cast<float>(raster.get_data_element(flow.row_of_node(node), flow.col_of_node(node))));
  return values;
}

// Three rows falling south: 3 / 2 / 1, cell size 10; every column drains
// straight south to a base level in the last row.
inline QelRaster falling_south() { return qeltest::raster_from_rows({{3, 3, 3}, {2, 2, 2}, {1, 1, 1}}); }

// The example DEM filled for routing (loaded once per suite binary).
inline const QelRaster& filled_example_dem()
{
  static const QelRaster filled = [] {
    QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
    float min_slope = 0.0001f;
    return dem.fill(min_slope);
  }();
  return filled;
}

// Rows and columns 100 to 399 of the example DEM, a block that holds no
// nodata, filled for routing.
inline const QelRaster& filled_example_block()
{
  static const QelRaster filled = [] {
    const QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
    const int first = 100, size = 300;
    TNT::Array2D<float> block(size, size);
    for (int r = 0; r < size; ++r)
      for (int c = 0; c < size; ++c)
        block[r][c] = dem.get_data_element(first + r, first + c);
    const float cell = dem.get_DataResolution();
    const float xmin = dem.get_XMinimum() + first * cell;
    const float ymin = dem.get_YMinimum() + (dem.get_NRows() - first - size) * cell;
    QelRaster raster(size, size, xmin, ymin, cell, NDV, block, {});
    float min_slope = 0.0001f;
    return raster.fill(min_slope);
  }();
  return filled;
}
}  // namespace flowfix

#endif
