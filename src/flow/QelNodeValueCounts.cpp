/*
 * Sorts the raster's values into the three tallies in one row-major pass, skipping cells whose
 * node index is nodata.
 */
#include "flow/QelNodeValueCounts.hpp"

QelNodeValueCounts qel_count_node_values(const QelFlowInfo& flow, const QelRaster& raster)
{
  const TNT::Array2D<int>& node_index = flow.get_NodeIndex();
  QelNodeValueCounts counts;
  for (int row = 0; row < flow.get_NRows(); ++row)
    for (int col = 0; col < flow.get_NCols(); ++col)
    {
      if (node_index[row][col] == flow.get_NoDataValue())
        continue;
      // Nodata is tested before the sign: a nodata value of -9999 would otherwise count as
      // negative.
      if (raster.is_nodata(row, col))
        ++counts.Nodata;
      else if (raster.get_data_element(row, col) < 0)
        ++counts.Negative;
      else if (raster.get_data_element(row, col) > 0)
        ++counts.Positive;
    }
  return counts;
}
