// Hilltop flow routing over a hilltop raster: from every hilltop cell a path
// across cell faces down to the channel network, with hillslope length,
// relief and gradient per hilltop as grids and as the "_HilltopData.csv"
// table, and optionally the paths themselves.
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

#include "hillslopes/QelHillslopeTracer.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"

namespace
{
std::string g6(double value) { return qel_format_general(value, 6); }
std::string g9(double value) { return qel_format_general(value, 9); }

bool in_list(const std::vector<int>& values, int value)
{
  return std::find(values.begin(), values.end(), value) != values.end();
}
}  // namespace

std::vector<TNT::Array2D<float>> QelFlowInfo::HilltopFlowRouting_Refactored(
    const QelRaster& Elevation, const QelRaster& Hilltops, const QelRaster& Slope, const QelRaster& Aspect,
    const QelRaster& HilltopCurvature, const QelRaster& PlanCurvature, const QelIndexRaster& StreamNetwork,
    const QelIndexRaster& Basins, std::string prefix, bool print_paths, int thinning, std::string /*unused_path*/,
    bool basin_filter, std::vector<int> basin_ids) const
{
  check_same_grid(Hilltops);
  check_same_grid(Slope);
  check_same_grid(HilltopCurvature);
  check_same_grid(Basins);
  QelHillslopeTracer tracer(*this, Elevation, Aspect, StreamNetwork, QelHillslopeTracer::hilltop_rules());
  tracer.set_planform_curvature(PlanCurvature);

  const float nodata = static_cast<float>(NoDataValue);
  std::vector<TNT::Array2D<float>> grids(4);
  for (auto& grid : grids)
    grid = TNT::Array2D<float>(NRows, NCols, nodata);

  QelOutputFile table(prefix + "_HilltopData.csv");
  std::ostream& out = table.stream();
  out << "easting,northing,i,j,hilltop_id,Cht,S,R,Lh,BasinID,a,b,StreamID,HilltopSlope,DivergentCount,"
         "PlanarCountFlag,E_Star,R_Star,EucDist\n";
  std::unique_ptr<QelHillslopeTraceFile> traces = qel_start_hilltop_routing(*this, prefix, print_paths);

  QelHilltopCounts counts;
  for (int i = 1; i < NRows - 1; ++i)
  {
    std::cout << "\tRow: " << i << " of = " << NRows - 1 << "              \r";
    for (int j = 1; j < NCols - 1; ++j)
    {
      if (Hilltops.get_data_element(i, j) == nodata)
        continue;
      ++counts.hilltops;
      const float curvature = HilltopCurvature.get_data_element(i, j);
      const float slope = Slope.get_data_element(i, j);
      const QelHillslopeTracer::Path* traced = qel_trace_counted_hilltop(
          tracer, counts, i, j, Aspect.get_data_element(i, j), slope, curvature, nodata, print_paths);
      if (!traced)
        continue;
      const QelHillslopeTracer::Path& path = *traced;
      if (path.outcome == QelHillslopeTracer::Outcome::Channel)
      {
        const int a = path.row, b = path.col;
        const QelHillslopeMeasures m = qel_hillslope_measures(tracer, path, Elevation, curvature, DataResolution);
        grids[0][i][j] = 1;
        grids[1][i][j] = m.length;
        grids[2][i][j] = m.gradient;
        grids[3][i][j] = m.relief;
        if (m.relief > 0)
        {
          out << g9(tracer.easting_of(j)) << ',' << g9(tracer.northing_of(i)) << ',' << i
              << ',' << j << ',' << g6(Hilltops.get_data_element(i, j)) << ',' << g6(curvature) << ','
              << g6(m.gradient) << ',' << g6(m.relief) << ',' << g6(m.length) << ','
              << Basins.get_data_element(a, b) << ',' << a << ',' << b << ','
              << StreamNetwork.get_data_element(a, b) << ',' << g6(slope)
              << qel_hillslope_counts_and_ratios(path, m) << '\n';
        }
        else
        {
          ++counts.uphill;
        }
      }
      if (traces && path.outcome != QelHillslopeTracer::Outcome::Unstartable &&
          qel_is_selected_hilltop(counts.hilltops, thinning) &&
          (!basin_filter || (in_list(basin_ids, Basins.get_data_element(path.row, path.col)) &&
                             in_list(basin_ids, Basins.get_data_element(i, j)))))
        traces->add_path(counts.hilltops, path);
    }
  }
  table.commit();
  if (traces)
    traces->commit();
  counts.print();
  return grids;
}

std::vector<TNT::Array2D<float>> QelFlowInfo::HilltopFlowRouting(
    QelRaster Elevation, QelRaster Hilltops, QelRaster Slope, QelRaster Aspect, QelRaster HilltopCurvature,
    QelRaster PlanCurvature, QelIndexRaster StreamNetwork, QelIndexRaster Basins, std::string prefix,
    bool print_paths, int thinning, std::string unused_path, bool basin_filter, std::vector<int> basin_ids) const
{
  return HilltopFlowRouting_Refactored(Elevation, Hilltops, Slope, Aspect, HilltopCurvature, PlanCurvature,
                                       StreamNetwork, Basins, prefix, print_paths, thinning, unused_path,
                                       basin_filter, basin_ids);
}
