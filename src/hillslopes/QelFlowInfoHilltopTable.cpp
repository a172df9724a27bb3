// Hilltop flow routing from a hilltop table: the hilltops of a ridge table
// (one row per hilltop cell) traced down to the channel network, one row of
// hillslope measures per hilltop in "_HilltopData_TN.csv".
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

#include "flow/QelHillslopeTracer.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"

namespace
{
std::string g6(double value) { return qel_format_general(value, 6); }
std::string g9(double value) { return qel_format_general(value, 9); }
}  // namespace

void QelFlowInfo::HilltopFlowRouting_TerrifyingRefactored(QelRaster& Elevation, QelRaster& Aspect,
                                                          QelRaster& PlanCurvature, QelIndexRaster& StreamNetwork,
                                                          std::string hilltop_table_name, std::string output_prefix,
                                                          bool print_traces, int trace_thinning,
                                                          std::string /*ignored_path*/, bool /*ignored_flag*/) const
{
  QelSpatialCSVReader table_reader(Elevation, hilltop_table_name);
  const std::vector<int> rows = table_reader.data_column_to_int("row");
  const std::vector<int> cols = table_reader.data_column_to_int("col");
  const std::vector<int> basins = table_reader.data_column_to_int("basin_id");
  const std::vector<float> slopes = table_reader.data_column_to_float("slope");
  const std::vector<float> curvatures = table_reader.data_column_to_float("curvature");
  const std::vector<double> latitudes = table_reader.get_latitude();
  const std::vector<double> longitudes = table_reader.get_longitude();
  const std::size_t n_hilltops = rows.size();
  const std::size_t n_complete =
      std::min({n_hilltops, cols.size(), basins.size(), slopes.size(), curvatures.size(), latitudes.size(),
                longitudes.size()});
  if (n_complete < n_hilltops)
    std::cout << "Warning: the hilltop table " << hilltop_table_name << " has " << n_hilltops
              << " rows but a column with only " << n_complete << " values; the rows from " << n_complete + 1
              << " on are skipped." << std::endl;

  QelHillslopeTracer tracer(*this, Elevation, Aspect, StreamNetwork, QelHillslopeTracer::hilltop_rules());
  tracer.set_planform_curvature(PlanCurvature);

  typedef const QelHilltopTableRow& R;
  QelHilltopTableSchema schema{{"latitude", [](std::ostream& out, R r) { out << g9(r.latitude); }},
                               {"longitude", [](std::ostream& out, R r) { out << g9(r.longitude); }},
                               {"easting", [](std::ostream& out, R r) { out << g9(r.easting); }},
                               {"northing", [](std::ostream& out, R r) { out << g9(r.northing); }},
                               {"row", [](std::ostream& out, R r) { out << r.i; }},
                               {"col", [](std::ostream& out, R r) { out << r.j; }},
                               {"Cht", [](std::ostream& out, R r) { out << g6(r.curvature); }}};
  qel_add_hillslope_measure_columns(schema);
  schema.add("BasinID", [](std::ostream& out, R r) { out << r.basin; });
  schema.add("channel_row", [](std::ostream& out, R r) { out << r.a; });
  schema.add("channel_col", [](std::ostream& out, R r) { out << r.b; });
  schema.add("StreamID", [](std::ostream& out, R r) { out << r.stream; });
  schema.add("HilltopSlope", [](std::ostream& out, R r) { out << g6(r.slope); });
  qel_add_hillslope_count_and_ratio_columns(schema);
  QelOutputFile table(output_prefix + "_HilltopData_TN.csv");
  std::ostream& out = table.stream();
  schema.write_header(out);
  std::unique_ptr<QelHillslopeTraceFile> traces = qel_start_hilltop_routing(*this, output_prefix, print_traces);

  const float nodata = static_cast<float>(NoDataValue);
  QelHilltopCounts counts;
  for (std::size_t p = 0; p < n_hilltops; ++p)
  {
    std::cout << std::flush << "\tHilltop pixel: " << p << " of = " << n_hilltops << "              \r";
    counts.hilltops = static_cast<long>(p) + 1;
    if (p >= n_complete)
    {
      ++counts.skipped;
      continue;
    }
    const int i = rows[p], j = cols[p];
    const float slope = slopes[p], curvature = curvatures[p];
    if (!tracer.in_interior(i, j))
    {
      ++counts.skipped;
      continue;
    }
    const QelHillslopeTracer::Path* traced = qel_trace_counted_hilltop(
        tracer, counts, i, j, Aspect.get_data_element(i, j), slope, curvature, nodata, print_traces);
    if (!traced)
      continue;
    const QelHillslopeTracer::Path& path = *traced;
    if (path.outcome != QelHillslopeTracer::Outcome::Channel)
      continue;
    const QelHillslopeMeasures m = qel_hillslope_measures(tracer, path, Elevation, curvature, DataResolution);
    if (m.relief <= 0)
    {
      ++counts.uphill;
      continue;
    }
    QelHilltopTableRow row;
    row.i = i;
    row.j = j;
    row.a = path.row;
    row.b = path.col;
    row.latitude = latitudes[p];
    row.longitude = longitudes[p];
    row.easting = tracer.easting_of(j);
    row.northing = tracer.northing_of(i);
    row.curvature = curvature;
    row.slope = slope;
    row.basin = basins[p];
    row.stream = StreamNetwork.get_data_element(row.a, row.b);
    row.path = &path;
    row.measures = m;
    schema.write_row(out, row);
    if (traces && qel_is_selected_hilltop(counts.hilltops, trace_thinning))
      traces->add_path(counts.hilltops, path);
  }
  table.commit();
  if (traces)
    traces->commit();
  counts.print();
}
