// Hilltop flow routing from a hilltop table: the hilltops of a ridge table
// (one row per hilltop cell) traced down to the channel network, one row of
// hillslope measures per hilltop in "_HilltopData_TN.csv".
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "hillslopes/QelHillslopeTracer.hpp"
#include "hillslopes/QelHilltopRouting.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
std::string g6(double value) { return qel_format_general(value, 6); }
std::string g9(double value) { return qel_format_general(value, 9); }
// Gives the float that a reader of the six-digit text would get, not the value as computed.
float read_back6(double value) { return static_cast<float>(qel_read_back(value, 6)); }

// The row as it is written, every number read back from its text.
QelHilltopTextRow read_back_row(double latitude, double longitude, double easting, double northing, int row,
                                 int col, float curvature, const QelHillslopeMeasures& m, int basin,
                                 int channel_row, int channel_col, int stream_id, float slope,
                                 const QelHillslopeTracer::Path& path)
{
  // The digits here repeat those of the table schema in qel_route_hilltops: 9 for the coordinates,
  // 6 for the other real numbers. A change to one must be made in the other, or the row handed on
  // no longer equals the row in the file. Integers need no such step.
  QelHilltopTextRow r;
  r.Latitude = qel_read_back(latitude, 9);
  r.Longitude = qel_read_back(longitude, 9);
  r.Easting = qel_read_back(easting, 9);
  r.Northing = qel_read_back(northing, 9);
  r.Row = row;
  r.Col = col;
  r.Cht = read_back6(curvature);
  r.S = read_back6(m.gradient);
  r.R = read_back6(m.relief);
  r.Lh = read_back6(m.length);
  r.BasinID = basin;
  r.ChannelRow = channel_row;
  r.ChannelCol = channel_col;
  r.StreamID = stream_id;
  r.HilltopSlope = read_back6(slope);
  r.DivergentCount = path.divergent;
  r.PlanarCountFlag = path.planar;
  r.EStar = read_back6(m.e_star);
  r.RStar = read_back6(m.r_star);
  r.EucDist = read_back6(m.euclidean);
  return r;
}
}  // namespace

// Writes the value with the given digits and parses that text again, so the result carries the
// rounding of the written table.
double qel_read_back(double value, int digits)
{
  char text[64];
  // The writer returns the end of the text, and the view is cut to exactly that length, so no
  // terminating zero is needed.
  char* const end = qel_write_general(text, text + sizeof(text), value, digits);
  double parsed = 0;
  qel_parse_double(std::string_view(text, static_cast<std::size_t>(end - text)), parsed);
  return parsed;
}

// One index over all seven columns is one hilltop. Appending to every column in the same call
// keeps them equally long, which the routing loop relies on when it reads them by position.
void QelHilltopStarts::add(int row, int col, int basin, float slope, float curvature, double latitude,
                           double longitude)
{
  Rows.push_back(row);
  Cols.push_back(col);
  Basins.push_back(basin);
  Slopes.push_back(slope);
  Curvatures.push_back(curvature);
  Latitudes.push_back(latitude);
  Longitudes.push_back(longitude);
}

// Releases the spare capacity left by repeated add calls; the contents stay, but pointers and
// iterators into the columns may become invalid.
void QelHilltopStarts::shrink_to_fit()
{
  Rows.shrink_to_fit();
  Cols.shrink_to_fit();
  Basins.shrink_to_fit();
  Slopes.shrink_to_fit();
  Curvatures.shrink_to_fit();
  Latitudes.shrink_to_fit();
  Longitudes.shrink_to_fit();
}

// Routes the hilltops in list order and writes a row only for a path that reaches a channel with
// positive relief. n_hilltops may exceed the number of complete entries in starts; the surplus is
// counted as skipped. The sink is optional and gets each row right after it is written.
void qel_route_hilltops(const QelFlowInfo& flow, const QelRaster& Elevation, const QelRaster& Aspect,
                        const QelRaster& PlanCurvature, const QelIndexRaster& StreamNetwork,
                        const QelHilltopStarts& starts, std::size_t n_hilltops, const std::string& output_prefix,
                        bool print_traces, int trace_thinning, const QelHilltopRowSink& written)
{
  // Entries from this index on lack at least one value and must not be read: with 10 hilltops and
  // 8 complete entries, positions 8 and 9 are skipped.
  const std::size_t n_complete = std::min(n_hilltops, starts.size());
  QelHillslopeTracer tracer(flow, Elevation, Aspect, StreamNetwork, QelHillslopeTracer::hilltop_rules());
  tracer.set_planform_curvature(PlanCurvature);

  typedef const QelHilltopTableRow& R;
  // The digits chosen here are mirrored in read_back_row, so the two have to be changed together.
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
  // May be null, which is why the loop and the final commit test it first.
  std::unique_ptr<QelHillslopeTraceFile> traces = qel_start_hilltop_routing(flow, output_prefix, print_traces);

  const float nodata = static_cast<float>(flow.get_NoDataValue());
  QelHilltopCounts counts;
  // Runs over the full number, not just the complete entries, so that the printed counts add up to
  // the hilltops the caller announced.
  for (std::size_t p = 0; p < n_hilltops; ++p)
  {
    qel_progress_stream() << "\tHilltop pixel: " << p << " of = " << n_hilltops << "              \r";
    // Set from the position instead of incremented, so the number of a hilltop is its place in the
    // list, starting at 1, even after skipped entries.
    counts.hilltops = static_cast<long>(p) + 1;
    if (p >= n_complete)
    {
      ++counts.skipped;
      continue;
    }
    const int i = starts.Rows[p], j = starts.Cols[p];
    const float slope = starts.Slopes[p], curvature = starts.Curvatures[p];
    // Row and column may come from a table and hold any integer, so they are tested before the
    // aspect is read with them.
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
    // A path that ends elsewhere gives neither a row nor a trace, unlike in the raster form, which
    // can also write the traces of such paths.
    if (path.outcome != QelHillslopeTracer::Outcome::Channel)
      continue;
    const QelHillslopeMeasures m =
        qel_hillslope_measures(tracer, path, Elevation, curvature, flow.get_DataResolution());
    // Zero or negative relief counts as uphill and ends the work on this hilltop here, so its
    // trace is not written either.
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
    row.latitude = starts.Latitudes[p];
    row.longitude = starts.Longitudes[p];
    row.easting = tracer.easting_of(j);
    row.northing = tracer.northing_of(i);
    row.curvature = curvature;
    row.slope = slope;
    // The basin comes with the start entry, so no basin raster is needed; the stream id is read at
    // the channel cell.
    row.basin = starts.Basins[p];
    row.stream = StreamNetwork.get_data_element(row.a, row.b);
    row.path = &path;
    row.measures = m;
    schema.write_row(out, row);
    // The sink receives the numbers as they stand in the file, so code that works on the rows in
    // memory gets the same results as code that reads the table. It may be empty and is tested
    // before the call.
    if (written)
      written(read_back_row(row.latitude, row.longitude, row.easting, row.northing, i, j, curvature, m, row.basin,
                            row.a, row.b, row.stream, slope, path));
    if (traces && qel_is_selected_hilltop(counts.hilltops, trace_thinning))
      traces->add_path(counts.hilltops, path);
  }
  // Reached only after the whole list is done, so table and traces are committed complete.
  table.commit();
  if (traces)
    traces->commit();
  counts.print();
}

// Reads the hilltops from the table and leaves the tracing and writing to qel_route_hilltops. The
// last two parameters have no effect.
void QelFlowInfo::HilltopFlowRouting_TerrifyingRefactored(QelRaster& Elevation, QelRaster& Aspect,
                                                          QelRaster& PlanCurvature, QelIndexRaster& StreamNetwork,
                                                          std::string hilltop_table_name, std::string output_prefix,
                                                          bool print_traces, int trace_thinning,
                                                          std::string /*ignored_path*/, bool /*ignored_flag*/) const
{
  QelHilltopStarts starts;
  std::size_t n_hilltops = 0;
  {
    // The reader has a block of its own, so it is destroyed before the routing starts; what is
    // needed from it is kept in starts.
    QelSpatialCSVReader table_reader(Elevation, hilltop_table_name);
    // The table must name its columns row, col, basin_id, slope and curvature; latitude and
    // longitude come through their own getters.
    starts.Rows = table_reader.data_column_to_int("row");
    starts.Cols = table_reader.data_column_to_int("col");
    starts.Basins = table_reader.data_column_to_int("basin_id");
    starts.Slopes = table_reader.data_column_to_float("slope");
    starts.Curvatures = table_reader.data_column_to_float("curvature");
    starts.Latitudes = table_reader.get_latitude();
    starts.Longitudes = table_reader.get_longitude();
  }
  // The row column sets the number of hilltops, and the shortest column sets how many are usable.
  // With 100 rows but 97 slopes, 3 hilltops are skipped and the warning names row 98 as the first.
  n_hilltops = starts.Rows.size();
  const std::size_t n_complete =
      std::min({n_hilltops, starts.Cols.size(), starts.Basins.size(), starts.Slopes.size(),
                starts.Curvatures.size(), starts.Latitudes.size(), starts.Longitudes.size()});
  if (n_complete < n_hilltops)
  {
    qel_warning_stream().counting(static_cast<long long>(n_hilltops - n_complete))
        << "Warning: the hilltop table " << hilltop_table_name << " has " << n_hilltops
        << " rows but a column with only " << n_complete << " values; the rows from " << n_complete + 1
        << " on are skipped." << std::endl;
    // Cuts all columns to the same length, so that one index stays valid in each of them. Three
    // loops are needed because the element types differ; the minimum makes sure that no column
    // grows and gains made-up zeros.
    for (std::vector<int>* column : {&starts.Rows, &starts.Cols, &starts.Basins})
      column->resize(std::min(column->size(), n_complete));
    for (std::vector<float>* column : {&starts.Slopes, &starts.Curvatures})
      column->resize(std::min(column->size(), n_complete));
    for (std::vector<double>* column : {&starts.Latitudes, &starts.Longitudes})
      column->resize(std::min(column->size(), n_complete));
  }
  // The uncut number of hilltops is passed, so the rows dropped above still appear in the skipped
  // count. The empty sink means that the rows go to the file only.
  qel_route_hilltops(*this, Elevation, Aspect, PlanCurvature, StreamNetwork, starts, n_hilltops, output_prefix,
                     print_traces, trace_thinning, QelHilltopRowSink());
}
