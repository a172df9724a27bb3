// Hilltop flow routing over a hilltop raster: from every hilltop cell a path
// across cell faces down to the channel network, with hillslope length,
// relief and gradient per hilltop as grids and as the "_HilltopData.csv"
// table, and optionally the paths themselves.
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "hillslopes/QelHillslopeTracer.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
std::string g6(double value) { return qel_format_general(value, 6); }
std::string g9(double value) { return qel_format_general(value, 9); }

// Linear search, meant for short id lists. An empty list matches nothing, so with the basin filter
// on and no ids given no path is written.
bool in_list(const std::vector<int>& values, int value)
{
  return std::find(values.begin(), values.end(), value) != values.end();
}
}  // namespace

// Returns four grids in a fixed order: 0 holds 1 where the hilltop reached a channel, 1 the
// hillslope length, 2 the gradient, 3 the relief. Cells that are no hilltop, or whose path ends
// elsewhere, keep nodata. The basin filter and the thinning touch only the written paths, not the
// grids or the table.
std::vector<TNT::Array2D<float>> QelFlowInfo::HilltopFlowRouting_Refactored(
    const QelRaster& Elevation, const QelRaster& Hilltops, const QelRaster& Slope, const QelRaster& Aspect,
    const QelRaster& HilltopCurvature, const QelRaster& PlanCurvature, const QelIndexRaster& StreamNetwork,
    const QelIndexRaster& Basins, std::string prefix, bool print_paths, int thinning, std::string /*unused_path*/,
    bool basin_filter, std::vector<int> basin_ids) const
{
  // The rasters checked here are read directly by row and column in the loop below, so their grid
  // has to match before the first read.
  check_same_grid(Hilltops);
  check_same_grid(Slope);
  check_same_grid(HilltopCurvature);
  check_same_grid(Basins);
  QelHillslopeTracer tracer(*this, Elevation, Aspect, StreamNetwork, QelHillslopeTracer::hilltop_rules());
  tracer.set_planform_curvature(PlanCurvature);

  const float nodata = static_cast<float>(NoDataValue);
  std::vector<TNT::Array2D<float>> grids(4);
  // Copies of a TNT array share their data, so a vector filled from one array would hold four
  // views of the same cells. Each grid is therefore allocated on its own.
  for (auto& grid : grids)
    grid = TNT::Array2D<float>(NRows, NCols, nodata);

  typedef const QelHilltopTableRow& R;
  // Header and rows come from this one schema, so a column is added or moved in one place. The
  // hilltop_id column carries the value of the hilltop raster, Cht that of the separate curvature
  // raster.
  QelHilltopTableSchema schema{{"easting", [](std::ostream& out, R r) { out << g9(r.easting); }},
                               {"northing", [](std::ostream& out, R r) { out << g9(r.northing); }},
                               {"i", [](std::ostream& out, R r) { out << r.i; }},
                               {"j", [](std::ostream& out, R r) { out << r.j; }},
                               {"hilltop_id", [](std::ostream& out, R r) { out << g6(r.hilltop_value); }},
                               {"Cht", [](std::ostream& out, R r) { out << g6(r.curvature); }}};
  qel_add_hillslope_measure_columns(schema);
  schema.add("BasinID", [](std::ostream& out, R r) { out << r.basin; });
  // The columns a and b are the row and column of the channel cell where the path ended.
  schema.add("a", [](std::ostream& out, R r) { out << r.a; });
  schema.add("b", [](std::ostream& out, R r) { out << r.b; });
  schema.add("StreamID", [](std::ostream& out, R r) { out << r.stream; });
  schema.add("HilltopSlope", [](std::ostream& out, R r) { out << g6(r.slope); });
  qel_add_hillslope_count_and_ratio_columns(schema);
  QelOutputFile table(prefix + "_HilltopData.csv");
  std::ostream& out = table.stream();
  schema.write_header(out);
  std::unique_ptr<QelHillslopeTraceFile> traces = qel_start_hilltop_routing(*this, prefix, print_paths);

  QelHilltopCounts counts;
  // The outer ring is left out: with 5 rows, i runs over 1, 2 and 3. A grid with fewer than three
  // rows or columns gives a table without hilltop rows.
  for (int i = 1; i < NRows - 1; ++i)
  {
    qel_progress_stream() << "\tRow: " << i << " of = " << NRows - 1 << "              \r";
    for (int j = 1; j < NCols - 1; ++j)
    {
      if (Hilltops.get_data_element(i, j) == nodata)
        continue;
      // Counted before the trace, so this number identifies the hilltop whatever becomes of its
      // path. The thinning and the path numbers below both rely on it.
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
        // The grids are filled before the relief is tested: a path with relief 0 gets its grid
        // values, but no table row, and adds one to the uphill count.
        grids[0][i][j] = 1;
        grids[1][i][j] = m.length;
        grids[2][i][j] = m.gradient;
        grids[3][i][j] = m.relief;
        if (m.relief > 0)
        {
          QelHilltopTableRow row;
          row.i = i;
          row.j = j;
          row.a = a;
          row.b = b;
          row.easting = tracer.easting_of(j);
          row.northing = tracer.northing_of(i);
          row.hilltop_value = Hilltops.get_data_element(i, j);
          row.curvature = curvature;
          row.slope = slope;
          // The basin is taken at the channel cell, not at the hilltop.
          row.basin = Basins.get_data_element(a, b);
          row.stream = StreamNetwork.get_data_element(a, b);
          row.path = &path;
          row.measures = m;
          schema.write_row(out, row);
        }
        else
        {
          ++counts.uphill;
        }
      }
      // Paths that miss the channel are written too, unless they could not start. With the filter
      // on, both ends must lie in listed basins: for the list {3}, a path from basin 3 into basin
      // 4 is left out.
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
  // The rasters arrived by value and are passed on by reference, so they are not copied again for
  // the routing.
  return HilltopFlowRouting_Refactored(Elevation, Hilltops, Slope, Aspect, HilltopCurvature, PlanCurvature,
                                       StreamNetwork, Basins, prefix, print_paths, thinning, unused_path,
                                       basin_filter, basin_ids);
}
