// The other hilltop flow routings over a hilltop raster: the profile, raw
// and bedrock forms (paths that end beside a channel, one text file per
// written path) and the first form (one profile file per path).
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cmath>

#include "hillslopes/QelHillslopeTracer.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The form decides the stop and reroute rules, the number of grids, the table name and columns,
// and the layout of the path files.
enum class ProfileForm
{
  Profile,
  Raw,
  Bedrock
};

std::string g6(double value) { return qel_format_general(value, 6); }
std::string g9(double value) { return qel_format_general(value, 9); }
std::string f7(double value) { return qel_format_fixed(value, 7); }

bool in_list(const std::vector<int>& values, int value)
{
  return std::find(values.begin(), values.end(), value) != values.end();
}

// What a path file line carries besides the point: the values of the path,
// and in the raw and bedrock forms those of the latest path of the call
// that reached the channel network.
struct PathFileValues
{
    // The zeros are what the path files show for these three values until a first path of the call
    // has reached a channel.
    float e_star = 0, r_star = 0, euclidean = 0;
    // Unlike the three values above, this one is not carried from path to path: the routing loop
    // sets it to nodata and replaces it only when the current path reaches a channel.
    float bedrock_fraction = 0;
};

// Elevation and distance are read with the index of the easting, so in the profile form they must
// hold as many values as there are points. With write_lines false the file is still opened and
// committed, but gets no lines.
void write_path_file(const std::string& name, ProfileForm form, const QelHillslopeTracer::Path& path,
                     const PathFileValues& values, bool write_lines)
{
  QelOutputFile file(name);
  std::ostream& out = file.stream();
  for (std::size_t k = 0; write_lines && k < path.easting.size(); ++k)
  {
    out << f7(path.easting[k]) << ' ' << f7(path.northing[k]) << ' ';
    // The profile form ends its line here with four values: easting, northing, elevation and
    // distance.
    if (form == ProfileForm::Profile)
    {
      out << f7(path.elevation[k]) << ' ' << f7(path.distance[k]) << '\n';
      continue;
    }
    // Only the point changes from line to line; the counts, the length and the ratios belong to
    // the whole path and repeat on each line.
    out << path.divergent << ' ' << f7(path.length) << ' ' << path.planar << ' ' << f7(values.e_star) << ' '
        << f7(values.r_star) << ' ' << f7(values.euclidean);
    // The fraction follows a comma while the eight values before it are separated by blanks, so a
    // reader of bedrock files has to split on both.
    if (form == ProfileForm::Bedrock)
      out << ',' << f7(values.bedrock_fraction);
    out << '\n';
  }
  file.commit();
}

// Shared body of the three public forms below. PlanCurvature and Bedrock may be null: the profile
// form passes neither, the raw form only the curvature, the bedrock form both. The grids are, in
// order, the channel flag, length, gradient and relief, with the bedrock fraction as a fifth in
// the bedrock form only.
std::vector<TNT::Array2D<float>> route_profile_family(const QelFlowInfo& flow, ProfileForm form,
                                                      const QelRaster& Elevation, const QelRaster& Hilltops,
                                                      const QelRaster& Slope, const QelIndexRaster& StreamNetwork,
                                                      const QelRaster& Aspect, const std::string& prefix,
                                                      const QelIndexRaster& Basins, const QelRaster* PlanCurvature,
                                                      bool print_paths, int thinning, const std::string& trace_stem,
                                                      bool basin_filter, const std::vector<int>& basin_ids,
                                                      const QelRaster* Bedrock)
{
  const int nrows = flow.get_NRows(), ncols = flow.get_NCols();
  const float resolution = flow.get_DataResolution();
  const float nodata = static_cast<float>(flow.get_NoDataValue());
  // Compares the row and column counts only; origin and cell size are not looked at.
  const auto check = [&](int r, int c) {
    if (r != nrows || c != ncols)
      qel_fatal("\nFATAL ERROR: a raster of the hilltop flow routing does not have the grid of the flow routing.");
  };
  check(Hilltops.get_NRows(), Hilltops.get_NCols());
  check(Slope.get_NRows(), Slope.get_NCols());
  check(Basins.get_NRows(), Basins.get_NCols());

  QelHillslopeTracer::Rules rules;
  rules.stop = QelHillslopeTracer::ChannelStop::ChannelInBlock;
  // Rerouting of uphill steps and revisits is on for the profile and raw forms and off for the
  // bedrock form.
  rules.reroute_uphill_and_revisits = form != ProfileForm::Bedrock;
  QelHillslopeTracer tracer(flow, Elevation, Aspect, StreamNetwork, rules);
  // Both optional rasters are handed over before the loop, so that they apply from the first path
  // on.
  if (PlanCurvature)
    tracer.set_planform_curvature(*PlanCurvature);
  if (Bedrock)
    tracer.set_bedrock(*Bedrock);

  std::vector<TNT::Array2D<float>> grids(form == ProfileForm::Bedrock ? 5 : 4);
  // Allocated one by one because copies of a TNT array would share the same cells.
  for (auto& grid : grids)
    grid = TNT::Array2D<float>(nrows, ncols, nodata);

  // The profile and raw forms use the same file name, and the bedrock form that of
  // HilltopFlowRouting_Refactored, so calls whose tables are all to be kept need different
  // prefixes.
  QelOutputFile table(prefix + (form == ProfileForm::Bedrock ? "_HilltopData.csv" : "_HilltopData_RAW.csv"));
  typedef const QelHilltopTableRow& R;
  // This family takes no curvature raster: the value of the hilltop raster serves as the
  // curvature, and the hilltop_id column shows it.
  QelHilltopTableSchema schema{{"X", [](std::ostream& out, R r) { out << g9(r.easting); }},
                               {"Y", [](std::ostream& out, R r) { out << g9(r.northing); }},
                               {"hilltop_id", [](std::ostream& out, R r) { out << g6(r.curvature); }}};
  qel_add_hillslope_measure_columns(schema);
  schema.add("BasinID", [](std::ostream& out, R r) { out << r.basin; });
  schema.add("StreamID", [](std::ostream& out, R r) { out << r.stream; });
  schema.add("HilltopSlope", [](std::ostream& out, R r) { out << g6(r.slope); });
  if (form != ProfileForm::Profile)
    qel_add_hillslope_count_and_ratio_columns(schema);
  // The condition matches the one for the fifth grid, so the fraction appears in the table and in
  // the grids for the same form.
  schema.add_if(form == ProfileForm::Bedrock, "BedrockFraction",
                [](std::ostream& out, R r) { out << g6(r.bedrock_fraction); });
  std::ostream& out = table.stream();
  schema.write_header(out);

  QelHilltopCounts counts;
  // Lives outside the loops on purpose: it hands the ratios of the last path that reached a
  // channel on to the files of later paths that do not.
  PathFileValues latest;
  for (int i = 1; i < nrows - 1; ++i)
  {
    qel_progress_stream() << "\tRow: " << i << " of = " << nrows - 1 << "              \r";
    for (int j = 1; j < ncols - 1; ++j)
    {
      // One read does two jobs: nodata means the cell is no hilltop, and any other value is the
      // curvature used for the measures.
      const float curvature = Hilltops.get_data_element(i, j);
      if (curvature == nodata)
        continue;
      const float slope = Slope.get_data_element(i, j);
      ++counts.hilltops;
      const QelHillslopeTracer::Path* traced = qel_trace_counted_hilltop(
          tracer, counts, i, j, Aspect.get_data_element(i, j), slope, curvature, nodata, print_paths);
      if (!traced)
        continue;
      const QelHillslopeTracer::Path& path = *traced;
      const int a = path.row, b = path.col;
      // A failed path leaves a line of its own among the table rows, end cell first and start cell
      // second: "fail: 12 40 10 38" is a path from row 10, column 38 that stopped at row 12,
      // column 40. Readers of the table have to expect such lines.
      if (path.outcome == QelHillslopeTracer::Outcome::Failed)
        out << "fail: " << a << " " << b << " " << i << " " << j << '\n';
      // Starts from the carried values. If one path reached a channel with an e_star of 2.5 and
      // the next leaves at the edge, the file of the second still shows 2.5, but nodata as its
      // bedrock fraction.
      PathFileValues values = latest;
      values.bedrock_fraction = nodata;
      if (path.outcome == QelHillslopeTracer::Outcome::Channel)
      {
        const QelHillslopeMeasures m = qel_hillslope_measures(tracer, path, Elevation, curvature, resolution);
        // The list fills PathFileValues in the order of its fields. All are floats, so reordering
        // the struct would swap values without an error.
        latest = {m.e_star, m.r_star, m.euclidean, 0};
        values = latest;
        // The share of the path length that the tracer has weighted: a weighted length of 30 on a
        // path of 120 gives 0.25.
        values.bedrock_fraction = path.weighted_length / path.length;
        grids[0][i][j] = 1;
        grids[1][i][j] = m.length;
        grids[2][i][j] = m.gradient;
        grids[3][i][j] = m.relief;
        // Only the bedrock form has a fifth grid; without this test the other forms would write
        // past the end of the vector.
        if (form == ProfileForm::Bedrock)
          grids[4][i][j] = values.bedrock_fraction;
        if (m.relief > 0)
        {
          QelHilltopTableRow row;
          row.easting = flow.get_XMinimum() + j * resolution;
          // Rows count from the north, so the northing falls as i grows. With YMinimum 5000, 100
          // rows and a resolution of 2, row 10 lies at 5000 + 90 * 2 = 5180. No half cell is added
          // in either direction.
          row.northing = flow.get_YMinimum() + (nrows - i) * resolution;
          row.curvature = curvature;
          row.slope = slope;
          row.bedrock_fraction = values.bedrock_fraction;
          // The basin is that of the hilltop cell, while the stream id comes from the cell where
          // the path ended.
          row.basin = Basins.get_data_element(i, j);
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
      // A channel is not required: paths that failed or left at the edge get a file as well.
      // Skipped paths do not, and the thinning works on the running hilltop number, which counts
      // those too.
      if (print_paths && path.outcome != QelHillslopeTracer::Outcome::Unstartable && !path.skipped &&
          qel_is_selected_hilltop(counts.hilltops, thinning))
      {
        // The filter decides on the content, not on the file: a selected path with an end outside
        // the listed basins still gets its file, without lines.
        const bool in_basins = !basin_filter || (in_list(basin_ids, Basins.get_data_element(a, b)) &&
                                                 in_list(basin_ids, Basins.get_data_element(i, j)));
        // Row and column make the name unique within a call: stem "out/" with row 12 and column 7
        // gives "out/12_7_trace.txt". Nothing is put between stem and row, so the caller supplies
        // any separator.
        write_path_file(trace_stem + std::to_string(i) + "_" + std::to_string(j) + "_trace.txt", form, path, values,
                        in_basins);
      }
    }
  }
  table.commit();
  counts.print();
  return grids;
}
}  // namespace

std::vector<TNT::Array2D<float>> QelFlowInfo::HilltopFlowRouting_Profile(
    QelRaster Elevation, QelRaster Hilltops, QelRaster Slope, QelIndexRaster StreamNetwork, QelRaster Aspect,
    std::string prefix, QelIndexRaster Basins, bool print_paths, int thinning, std::string trace_stem,
    bool basin_filter, std::vector<int> basin_ids) const
{
  // Neither curvature nor bedrock is given to the tracer in this form.
  return route_profile_family(*this, ProfileForm::Profile, Elevation, Hilltops, Slope, StreamNetwork, Aspect, prefix,
                              Basins, nullptr, print_paths, thinning, trace_stem, basin_filter, basin_ids, nullptr);
}

std::vector<TNT::Array2D<float>> QelFlowInfo::HilltopFlowRouting_RAW(
    QelRaster Elevation, QelRaster Hilltops, QelRaster Slope, QelIndexRaster StreamNetwork, QelRaster Aspect,
    std::string prefix, QelIndexRaster Basins, QelRaster PlanCurvature, bool print_paths, int thinning,
    std::string trace_stem, bool basin_filter, std::vector<int> basin_ids) const
{
  return route_profile_family(*this, ProfileForm::Raw, Elevation, Hilltops, Slope, StreamNetwork, Aspect, prefix,
                              Basins, &PlanCurvature, print_paths, thinning, trace_stem, basin_filter, basin_ids,
                              nullptr);
}

std::vector<TNT::Array2D<float>> QelFlowInfo::HilltopFlowRoutingBedrock(
    QelRaster Elevation, QelRaster Hilltops, QelRaster Slope, QelIndexRaster StreamNetwork, QelRaster Aspect,
    std::string prefix, QelIndexRaster Basins, QelRaster PlanCurvature, bool print_paths, int thinning,
    std::string trace_stem, bool basin_filter, std::vector<int> basin_ids, QelRaster Bedrock) const
{
  // The tracer setup gets the address of the by-value Bedrock parameter, which lives until this
  // call returns.
  return route_profile_family(*this, ProfileForm::Bedrock, Elevation, Hilltops, Slope, StreamNetwork, Aspect, prefix,
                              Basins, &PlanCurvature, print_paths, thinning, trace_stem, basin_filter, basin_ids,
                              &Bedrock);
}

// Returns no grids and writes no table; its whole result is one "prof_<number>.txt" per path,
// under a relative name and so in the working directory.
void QelFlowInfo::HilltopFlowRoutingOriginal(QelRaster /*Elevation*/, QelRaster Hilltops, QelRaster /*Slope*/,
                                             QelRaster Aspect, QelIndexRaster StreamNetwork) const
{
  check_same_grid(Hilltops);
  QelHillslopeTracer::Rules rules;
  // These rules set this form apart from the others: it routes by the previous aspect, limits
  // visits to one and treats an unroutable cell as fatal, with its own message for a null aspect.
  rules.routes_by_previous_aspect = true;
  rules.visit_limit = 1;
  rules.unroutable_is_fatal = true;
  rules.null_aspect_message = "FATAL ERROR, Kinematic routing algorithm encountered null aspect value";
  // No elevation is read by this form; the aspect fills the elevation slot.
  QelHillslopeTracer tracer(*this, Aspect, Aspect, StreamNetwork, rules);
  const float nodata = static_cast<float>(NoDataValue);
  long hilltop_number = 0;
  for (int i = 1; i < NRows - 1; ++i)
    for (int j = 1; j < NCols - 1; ++j)
    {
      if (Hilltops.get_data_element(i, j) == nodata)
        continue;
      // Each hilltop takes a number, even if no file follows, so the file numbers can have gaps:
      // if the third of four paths leaves at the edge, prof_1, prof_2 and prof_4 are written.
      ++hilltop_number;
      const QelHillslopeTracer::Path& path = tracer.trace(i, j, true);
      if (path.outcome == QelHillslopeTracer::Outcome::Edge ||
          path.outcome == QelHillslopeTracer::Outcome::Unstartable)
        continue;
      // Only a warning: the points gathered so far are still written as a profile.
      if (path.outcome == QelHillslopeTracer::Outcome::Failed)
        qel_warning_stream() << "Didn't make it to a channel!" << std::endl;
      // The crossing of the last loop step is not part of the profile.
      const std::size_t n_points = std::min(static_cast<std::size_t>(path.steps), path.easting.size());
      QelOutputFile file("prof_" + std::to_string(hilltop_number) + ".txt");
      file.stream() << "Easting Northing\n";
      // With 5 steps and 6 stored points the first 5 are written; with fewer points than steps all
      // of them are.
      for (std::size_t k = 0; k < n_points; ++k)
        file.stream() << qel_format_general(path.easting[k], 10) << ' ' << qel_format_general(path.northing[k], 10)
                      << '\n';
      file.commit();
    }
}
