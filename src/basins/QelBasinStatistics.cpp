// Statistics of a raster over a basin's cells: one pass over BasinNodes each.
#include "basins/QelBasin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "toolbox/QelStatsTools.hpp"

namespace
{
std::vector<float> sorted_copy(const std::vector<float>& values)
{
  std::vector<float> sorted;
  std::vector<std::size_t> index_map;
  matlab_float_sort(values, sorted, index_map);
  return sorted;
}

// Summed in double precision: a single-precision running sum over the 10^6 or
// more cells of a large basin drifts by several parts in 10^5.
double sum_of(const std::vector<float>& values)
{
  double sum = 0.0;
  for (const float value : values)
    sum += value;
  return sum;
}

float mean_of(const std::vector<float>& values)
{
  return static_cast<float>(sum_of(values) / static_cast<double>(values.size()));
}
}  // namespace

float QelBasin::CalculateBasinMean(const QelFlowInfo& flow, const QelRaster& raster) const
{
  const std::vector<float> values = data_values(flow, raster);
  if (values.empty())
    return static_cast<float>(NoDataValue);
  return finite_or_nodata(mean_of(values));
}

float QelBasin::CalculateBasinMean(const QelFlowInfo& flow, const QelIndexRaster& raster) const
{
  check_grid("CalculateBasinMean", raster.get_NRows(), raster.get_NCols());
  std::int64_t sum = 0, count = 0;
  for (const int node : BasinNodes)
  {
    const int value = raster.get_data_element(flow.row_of_node(node), flow.col_of_node(node));
    if (value != NoDataValue)
    {
      sum += value;
      ++count;
    }
  }
  if (count == 0)
    return static_cast<float>(NoDataValue);
  return static_cast<float>(sum / count);
}

// The extremes of the data values; none is the nodata value, since a
// starting value of the search would be no value of the basin.
float QelBasin::CalculateBasinMax(const QelFlowInfo& flow, const QelRaster& raster) const
{
  const std::vector<float> values = data_values(flow, raster);
  if (values.empty())
    return static_cast<float>(NoDataValue);
  return *std::max_element(values.begin(), values.end());
}

float QelBasin::CalculateBasinMin(const QelFlowInfo& flow, const QelRaster& raster) const
{
  const std::vector<float> values = data_values(flow, raster);
  if (values.empty())
    return static_cast<float>(NoDataValue);
  return *std::min_element(values.begin(), values.end());
}

float QelBasin::CalculateBasinRange(const QelFlowInfo& flow, const QelRaster& raster) const
{
  const std::vector<float> values = data_values(flow, raster);
  if (values.empty())
    return static_cast<float>(NoDataValue);
  const auto extremes = std::minmax_element(values.begin(), values.end());
  return *extremes.second - *extremes.first;
}

int QelBasin::CalculateNumDataPoints(const QelFlowInfo& flow, const QelRaster& raster) const
{
  return static_cast<int>(data_values(flow, raster).size());
}

float QelBasin::CalculateBasinMedian(const QelFlowInfo& flow, const QelRaster& raster) const
{
  const std::vector<float> sorted = sorted_copy(data_values(flow, raster));
  const std::size_t n = sorted.size();
  if (n == 0)
    return static_cast<float>(NoDataValue);
  if (n % 2 == 1)
    return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5f;
}

float QelBasin::CalculateBasinStdDev(const QelFlowInfo& flow, const QelRaster& raster) const
{
  const std::vector<float> values = data_values(flow, raster);
  if (values.empty())
    return static_cast<float>(NoDataValue);
  return finite_or_nodata(get_standard_deviation(values, mean_of(values)));
}

float QelBasin::CalculateBasinStdError(const QelFlowInfo& flow, const QelRaster& raster) const
{
  const std::vector<float> values = data_values(flow, raster);
  if (values.empty())
    return static_cast<float>(NoDataValue);
  const float deviation = get_standard_deviation(values, mean_of(values));
  return finite_or_nodata(get_standard_error(values, deviation));
}

float QelBasin::CalculateBasinPercentile(const QelFlowInfo& flow, const QelRaster& raster, int percentile) const
{
  const std::vector<float> sorted = sorted_copy(data_values(flow, raster));
  const std::size_t n = sorted.size();
  if (n == 0)
    return static_cast<float>(NoDataValue);
  // The position n / 100 x p, clamped to the sorted values so that p = 100 or
  // p = 84 of a few values reads the last one instead of past the end.
  float position = static_cast<float>(static_cast<double>(n) / 100.0 * percentile);
  position = std::min(std::max(position, 0.0f), static_cast<float>(n - 1));
  const long k = std::lround(position);
  const float fraction = position - static_cast<float>(k);
  // After the clamp a positive fraction has k < n - 1, a negative one k > 0.
  if (fraction > 0.0f)
    return sorted[k] + fraction * (sorted[k + 1] - sorted[k]);
  if (fraction < 0.0f)
    return sorted[k] + fraction * (sorted[k] - sorted[k - 1]);
  return sorted[k];
}

float QelBasin::get_basin_mean_from_csv(const QelFlowInfo& flow, const QelSpatialCSVReader& table,
                                        std::string column) const
{
  // Each row's point is looked up on its own, so that a point off the raster
  // drops only its own row and the values stay paired with their points.
  std::vector<float> x, y;
  table.get_x_and_y_from_latlong(x, y);
  const std::vector<float> values = table.data_column_to_float(column);
  std::vector<int> members = BasinNodes;
  std::sort(members.begin(), members.end());

  const float nodata = static_cast<float>(NoDataValue);
  float sum = 0.0f;
  int count = 0;
  const std::size_t n_rows = std::min(values.size(), x.size());
  for (std::size_t i = 0; i < n_rows; ++i)
  {
    if (values[i] == nodata)
      continue;
    const int node = flow.get_node_index_of_coordinate_point(x[i], y[i]);
    if (node < 0 || node >= flow.get_NDataNodes() || node == flow.get_NoDataValue())
      continue;
    if (std::binary_search(members.begin(), members.end(), node))
    {
      sum += values[i];
      ++count;
    }
  }
  if (count == 0)
    return nodata;
  return finite_or_nodata(sum / static_cast<float>(count));
}
