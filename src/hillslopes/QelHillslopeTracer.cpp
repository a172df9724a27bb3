// The face-crossing tracer of the hilltop flow routings, their closing counts
// and the hillslope path file.
#include "hillslopes/QelHillslopeTracer.hpp"

#include <cmath>
#include <cstdlib>

#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
constexpr float NearZero = 0.00001f;  // entry points kept just inside a face
constexpr float NearOne = 0.99999f;
constexpr float HalfPi = 1.5707964f;

// A crossing on or within 0.00001 of a corner enters the next cell just
// inside it, so that rounding of a crossing computed next to a corner cannot
// put the entry point on the corner or past it.
float adjusted(float c)
{
  if (c < NearZero)
    return NearZero;
  if (c > NearOne)
    return NearOne;
  return c;
}

bool qualifies(float c) { return c > 0 && c <= 1; }

// The 32-bit length of a segment, summed and rooted in double precision.
float segment_length(float x0, float y0, float x1, float y1)
{
  const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

float distance_to_centre(float x, float y)
{
  const double dx = static_cast<double>(x) - 0.5, dy = static_cast<double>(y) - 0.5;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}
}  // namespace

QelHillslopeTracer::QelHillslopeTracer(const QelFlowInfo& flow, const QelRaster& elevation, const QelRaster& aspect,
                                       const QelIndexRaster& channels, const Rules& rules)
    : QelGridded(grid_header(flow)),
      YMaximum(static_cast<float>(flow.get_YMinimum() + flow.get_NRows() * flow.get_DataResolution())),
      FloatNoData(static_cast<float>(flow.get_NoDataValue())),
      TraceRules(rules)
{
  const auto check = [&](int nrows, int ncols, const char* what) {
    if (nrows != NRows || ncols != NCols)
      qel_fatal(std::string("\nFATAL ERROR: the ") + what + " raster of the hilltop flow routing has " +
                std::to_string(nrows) + " rows and " + std::to_string(ncols) + " columns; the flow routing has " +
                std::to_string(NRows) + " and " + std::to_string(NCols) + ".");
  };
  check(elevation.get_NRows(), elevation.get_NCols(), "elevation");
  check(aspect.get_NRows(), aspect.get_NCols(), "aspect");
  check(channels.get_NRows(), channels.get_NCols(), "channel network");
  Elevation = elevation.get_RasterData_shared();
  Aspect = aspect.get_RasterData_shared();
  Channels = channels.get_RasterData_shared();
  Visits.assign(static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols), 0);
}

void QelHillslopeTracer::set_planform_curvature(const QelRaster& planform)
{
  if (planform.get_NRows() != NRows || planform.get_NCols() != NCols)
    qel_fatal("\nFATAL ERROR: the planform curvature raster of the hilltop flow routing does not have the grid "
              "of the flow routing.");
  Planform = planform.get_RasterData_shared();
  HasPlanform = true;
}

void QelHillslopeTracer::set_bedrock(const QelRaster& bedrock)
{
  if (bedrock.get_NRows() != NRows || bedrock.get_NCols() != NCols)
    qel_fatal("\nFATAL ERROR: the bedrock raster of the hilltop flow routing does not have the grid of the "
              "flow routing.");
  Bedrock = bedrock.get_RasterData_shared();
  HasBedrock = true;
}

bool QelHillslopeTracer::aspect_usable(int row, int col) const
{
  const float a = Aspect[row][col];
  return !std::isnan(a) && a != FloatNoData;
}

bool QelHillslopeTracer::is_channel(int row, int col) const
{
  return in_grid(row, col) && Channels[row][col] != NoDataValue;
}

bool QelHillslopeTracer::ends_on_channel(int row, int col) const
{
  if (TraceRules.stop == ChannelStop::OnChannelCell)
    return is_channel(row, col);
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc)
      if (is_channel(row + dr, col + dc))
        return true;
  return false;
}

void QelHillslopeTracer::visit(int row, int col)
{
  std::uint8_t& count = Visits[index(row, col)];
  if (count == 0)
    Touched.push_back(index(row, col));
  if (count < 255)
    ++count;
}

QelHillslopeTracer::HalfStep QelHillslopeTracer::leave_from_centre(float aspect) const
{
  const float theta = BearingToRad(aspect);
  const float t = std::tan(theta);
  const float c = 1 / t;
  HalfStep half;
  if (aspect >= 45 && aspect < 135)
  {
    half = {East, 1, (1 + t) * 0.5f, std::fabs(1 / (2 * std::cos(theta)))};
  }
  else if (aspect >= 135 && aspect < 225)
  {
    half = {South, (1 - c) * 0.5f, 0, std::fabs(1 / (2 * std::cos(HalfPi - theta)))};
  }
  else if (aspect >= 225 && aspect < 315)
  {
    half = {West, 0, (1 - t) * 0.5f, std::fabs(1 / (2 * std::cos(theta)))};
  }
  else
  {
    half = {North, (1 + c) * 0.5f, 1, std::fabs(1 / (2 * std::cos(HalfPi - theta)))};
  }
  return half;
}

QelHillslopeTracer::Face QelHillslopeTracer::choose_exit(float a, float p, float& x_exit, float& y_exit,
                                                         bool& unroutable) const
{
  unroutable = false;
  const float theta = BearingToRad(a);
  const float t = std::tan(theta);
  const float c = 1 / t;
  const bool by_previous = TraceRules.routes_by_previous_aspect;
  // The candidate crossings of the general case, from the entry point.
  const auto general = [&](std::initializer_list<Face> faces) {
    for (Face face : faces)
    {
      float crossing = 0;
      switch (face)
      {
        case East: crossing = Yo + (1 - Xo) * t; break;
        case North: crossing = Xo + (1 - Yo) * c; break;
        case South: crossing = Xo - Yo * c; break;
        default: crossing = Yo - Xo * t; break;
      }
      if (!qualifies(crossing))
        continue;
      x_exit = face == East ? 1.0f : face == West ? 0.0f : crossing;
      y_exit = face == North ? 1.0f : face == South ? 0.0f : crossing;
      return face;
    }
    return NoFace;
  };
  const auto route = [&](Face face, float x, float y) {
    x_exit = x;
    y_exit = y;
    return face;
  };
  switch (EntrySide)
  {
    case 1:  // travelling east
      if (a > 0 && a < 180)
        return general({East, South, North});
      if (by_previous ? (p <= 90 || a >= 270) : (a <= 90 || a >= 270))
        return route(North, NearZero, 1);
      if (by_previous ? (p > 90 && a < 270) : (a > 90 && a < 270))
        return route(South, NearZero, 0);
      break;
    case 2:  // travelling south
      if (a > 90 && a < 270)
        return general({East, South, West});
      if (by_previous ? (p <= 180 && a >= 0) : (a >= 0 && a <= 180))
        return route(East, 1, NearOne);
      if (by_previous ? (p > 180 && a < 360) : (a > 180 && a <= 360))
        return route(West, 0, NearOne);
      break;
    case 3:  // travelling west
      if (a > 180 && a < 360)
        return general({South, West, North});
      if (by_previous ? (p <= 270 && a >= 90) : (a >= 90 && a <= 270))
        return route(South, NearOne, 0);
      if (by_previous ? (p > 270 || a < 90) : (a > 270 || a < 90))
        return route(North, NearOne, 1);
      break;
    default:  // travelling north
      if (a > 270 || a < 90)
        return general({East, West, North});
      if (by_previous ? (p <= 360 && a >= 180) : (a >= 180 && a <= 360))
        return route(West, 0, NearZero);
      if (by_previous ? (p > 0 && a < 180) : (a >= 0 && a < 180))
        return route(East, 1, NearZero);
      break;
  }
  unroutable = true;
  return NoFace;
}

void QelHillslopeTracer::unroutable_message() const
{
  const bool north_south = EntrySide == 1 || EntrySide == 3;
  std::string message = north_south ? "Flow unable to route N or S" : "Flow unable to route E or W";
  if (EntrySide == 1 && !TraceRules.unroutable_is_fatal)
    message += " ";
  if (TraceRules.unroutable_is_fatal)
    qel_fatal(message);
  qel_warning_stream() << message << "\nTrace skipped.\n\n";
}

void QelHillslopeTracer::record_crossing(float x_exit, float y_exit, bool replace_last)
{
  const double resolution = DataResolution;
  const double e = easting_of(Col) + (static_cast<double>(x_exit) - 0.5) * resolution;
  const double n = northing_of(Row) + (static_cast<double>(y_exit) - 0.5) * resolution;
  Current.last_easting = e;
  Current.last_northing = n;
  if (!Recording)
    return;
  if (replace_last && Current.easting.size() > 1)
  {
    Current.easting.back() = e;
    Current.northing.back() = n;
  }
  else
  {
    Current.easting.push_back(e);
    Current.northing.push_back(n);
  }
}

void QelHillslopeTracer::cross(Face face, float x_exit, float y_exit, bool adjust_entry)
{
  Current.xi = x_exit;
  Current.yi = y_exit;
  const auto entry = [&](float c) { return adjust_entry ? adjusted(c) : c; };
  switch (face)
  {
    case East:
      ++Col;
      EntrySide = 1;
      Xo = 0;
      Yo = entry(y_exit);
      break;
    case South:
      ++Row;
      EntrySide = 2;
      Xo = entry(x_exit);
      Yo = 1;
      break;
    case West:
      --Col;
      EntrySide = 3;
      Xo = 1;
      Yo = entry(y_exit);
      break;
    default:
      --Row;
      EntrySide = 4;
      Xo = entry(x_exit);
      Yo = 0;
      break;
  }
}

const QelHillslopeTracer::Path& QelHillslopeTracer::trace(int row, int col, bool record_points)
{
  Current = Path();
  Current.start_row = Current.row = row;
  Current.start_col = Current.col = col;
  Recording = record_points;
  if (!in_interior(row, col))
  {
    Current.outcome = Outcome::Unstartable;
    return Current;
  }
  const float start_aspect = Aspect[row][col];
  if (std::isnan(start_aspect))
    qel_fatal(TraceRules.null_aspect_message);
  if (start_aspect == FloatNoData)
  {
    Current.outcome = Outcome::Unstartable;
    return Current;
  }

  const auto push_profile_point = [&]() {
    if (Recording)
    {
      Current.elevation.push_back(in_grid(Row, Col) ? elevation_at(Row, Col) : FloatNoData);
      Current.distance.push_back(Current.length * DataResolution);
    }
  };
  const auto bedrock_of = [&](int r, int c) { return HasBedrock && in_grid(r, c) ? Bedrock[r][c] : 0.0f; };

  Row = row;
  Col = col;
  visit(row, col);
  if (Recording)
  {
    Current.easting.push_back(easting_of(col));
    Current.northing.push_back(northing_of(row));
    Current.elevation.push_back(elevation_at(row, col));
    Current.distance.push_back(0);
  }
  const HalfStep first = leave_from_centre(start_aspect);
  record_crossing(first.x_exit, first.y_exit, false);
  cross(first.face, first.x_exit, first.y_exit, true);
  Current.length = first.length;
  Current.weighted_length = first.length * bedrock_of(Row, Col);
  Current.steps = 1;
  push_profile_point();
  float previous_aspect = start_aspect;

  bool stop = TraceRules.test_first_cell && in_grid(Row, Col) && ends_on_channel(Row, Col);
  while (!stop && in_interior(Row, Col))
  {
    if (Current.steps >= MaxSteps)
    {
      Current.capped = true;
      break;
    }
    ++Current.steps;
    visit(Row, Col);
    const int left_row = Row, left_col = Col;
    const float aspect = Aspect[Row][Col];
    float d = 0;
    bool moved = false;
    if (!aspect_usable(Row, Col))
    {
      unroutable_message();
      Current.skipped = true;
    }
    else
    {
      float x_exit = 0, y_exit = 0;
      bool unroutable = false;
      const Face face = choose_exit(aspect, previous_aspect, x_exit, y_exit, unroutable);
      if (unroutable)
      {
        unroutable_message();
        Current.skipped = true;
      }
      else if (face != NoFace)
      {
        d = segment_length(Xo, Yo, x_exit, y_exit);
        record_crossing(x_exit, y_exit, false);
        cross(face, x_exit, y_exit, true);
        moved = true;
      }
    }
    bool recorded = moved;

    // V: the count of the cell entered before this entry, or of the cell
    // the path stayed in after this step's visit.
    int v = visits(Row, Col);
    bool counted = false;
    if (v < 1)
    {
      Current.length += d;
      Current.weighted_length += d * bedrock_of(Row, Col);
      counted = true;
    }
    if (TraceRules.reroute_uphill_and_revisits && !Current.skipped)
    {
      const auto reroute_from_centre = [&]() {
        const float g = distance_to_centre(Current.xi, Current.yi);
        const HalfStep half = leave_from_centre(Aspect[Row][Col]);
        record_crossing(half.x_exit, half.y_exit, recorded);
        cross(half.face, half.x_exit, half.y_exit, false);
        Current.length = static_cast<float>(static_cast<double>(Current.length) + g) + half.length;
        recorded = true;
        v = visits(Row, Col);
      };
      if (moved && elevation_at(Row, Col) - elevation_at(left_row, left_col) > 0)
      {
        // The step uphill is taken back: only a segment that was counted
        // comes off the length.
        if (counted)
        {
          Current.length -= d;
          Current.weighted_length -= d * bedrock_of(Row, Col);
        }
        Row = left_row;
        Col = left_col;
        visit(Row, Col);
        reroute_from_centre();
      }
      if (v >= 1 && in_interior(Row, Col) && aspect_usable(Row, Col))
      {
        visit(Row, Col);
        reroute_from_centre();
      }
    }
    previous_aspect = aspect;
    if (v >= TraceRules.visit_limit)
      Current.skipped = true;
    if (recorded)
      push_profile_point();
    if (HasPlanform && in_grid(Row, Col))
    {
      if (std::fabs(static_cast<double>(Planform[Row][Col])) > 0.001)
        ++Current.divergent;
      else
        ++Current.planar;
    }
    stop = !in_interior(Row, Col) || ends_on_channel(Row, Col) || Current.skipped;
  }
  finish();
  return Current;
}

void QelHillslopeTracer::finish()
{
  Current.row = Row;
  Current.col = Col;
  if (!in_interior(Row, Col))
    Current.outcome = Outcome::Edge;
  else if (ends_on_channel(Row, Col) && !Current.capped)
    Current.outcome = Outcome::Channel;
  else
    Current.outcome = Outcome::Failed;
  for (std::size_t cell : Touched)
    Visits[cell] = 0;
  Touched.clear();
}

QelHillslopeTracer::Rules QelHillslopeTracer::dinf_channel_rules()
{
  Rules rules;
  rules.test_first_cell = true;
  rules.reroute_uphill_and_revisits = true;
  return rules;
}

QelHillslopeTracer::Rules QelHillslopeTracer::hilltop_rules() { return Rules(); }

QelHillslopeMeasures qel_hillslope_measures(const QelHillslopeTracer& tracer, const QelHillslopeTracer::Path& path,
                                            const QelRaster& Elevation, float curvature, float resolution)
{
  QelHillslopeMeasures m;
  m.relief = Elevation.get_data_element(path.start_row, path.start_col) - Elevation.get_data_element(path.row, path.col);
  m.length = path.length * resolution;
  m.gradient = m.relief / (resolution * path.length);
  m.e_star = static_cast<float>(2.0 * std::fabs(static_cast<double>(curvature)) * m.length / 0.8);
  m.r_star = static_cast<float>(m.relief / (0.8 * m.length));
  const double dx = path.last_easting - tracer.easting_of(path.start_col);
  const double dy = path.last_northing - tracer.northing_of(path.start_row);
  m.euclidean = static_cast<float>(std::sqrt(dx * dx + dy * dy));
  return m;
}

// ---------------------------------------------------------------------------
// Counts and thinning
// ---------------------------------------------------------------------------

void QelHilltopCounts::add(QelHillslopeTracer::Outcome outcome)
{
  switch (outcome)
  {
    case QelHillslopeTracer::Outcome::Channel: ++channel; break;
    case QelHillslopeTracer::Outcome::Edge: ++edge; break;
    case QelHillslopeTracer::Outcome::Failed: ++fail; break;
    case QelHillslopeTracer::Outcome::Unstartable: ++skipped; break;
  }
}

void QelHilltopCounts::print() const
{
  qel_notice_stream() << "\nHilltop count: " << hilltops << "\nStream count: " << channel << "\nFail count: " << fail
                      << "\nUphill count: " << uphill << "\nEdge count: " << edge << "\n";
  if (skipped > 0)
    qel_warning_stream().counting(skipped)
        << "Skipped count: " << skipped
        << " (no aspect, slope or curvature at the hilltop, or a start off the grid's interior)\n";
}

bool qel_is_selected_hilltop(long hilltop_number, int thinning)
{
  const long every = thinning < 1 ? 1 : thinning;
  return hilltop_number % every == 0;
}

// ---------------------------------------------------------------------------
// The hillslope path file
// ---------------------------------------------------------------------------

QelTableSchema<QelHillslopeTraceFile::Point> QelHillslopeTraceFile::columns()
{
  typedef const Point& P;
  return {{"HilltopID", [](std::ostream& out, P p) { out << p.hilltop_id; }},
          {"Easting", [](std::ostream& out, P p) { out << qel_format_fixed(p.easting, 10); }},
          {"Northing", [](std::ostream& out, P p) { out << qel_format_fixed(p.northing, 10); }},
          {"Latitude", [](std::ostream& out, P p) { out << qel_format_fixed(p.latitude, 10); }},
          {"Longitude", [](std::ostream& out, P p) { out << qel_format_fixed(p.longitude, 10); }},
          {"Distance", [](std::ostream& out, P p) { out << qel_format_fixed(p.distance, 10); }},
          {"Elevation", [](std::ostream& out, P p) { out << qel_format_fixed(p.elevation, 10); }}};
}

QelHillslopeTraceFile::QelHillslopeTraceFile(const std::string& file_name, const QelFlowInfo& flow)
    : File(file_name), Columns(columns()), Zone(flow.get_GeoReferencingStrings(), flow.get_NoDataValue())
{
  Columns.write_header(File.stream());
}

void QelHillslopeTraceFile::add_path(long hilltop_id, const QelHillslopeTracer::Path& path)
{
  for (std::size_t k = 0; k < path.easting.size(); ++k)
  {
    Point point{hilltop_id, path.easting[k], path.northing[k], 0, 0, path.distance[k], path.elevation[k]};
    Zone.lat_long(path.easting[k], path.northing[k], Converter, point.latitude, point.longitude);
    Columns.write_row(File.stream(), point);
  }
}

bool qel_hilltop_lacks_values(float aspect, float slope, float curvature, float nodata)
{
  return !std::isnan(aspect) && (aspect == nodata || slope == nodata || curvature == nodata);
}

const QelHillslopeTracer::Path* qel_trace_counted_hilltop(QelHillslopeTracer& tracer, QelHilltopCounts& counts,
                                                          int row, int col, float aspect, float slope,
                                                          float curvature, float nodata, bool record_points)
{
  if (qel_hilltop_lacks_values(aspect, slope, curvature, nodata))
  {
    ++counts.skipped;
    return nullptr;
  }
  const QelHillslopeTracer::Path& path = tracer.trace(row, col, record_points);
  counts.add(path.outcome);
  return &path;
}

namespace
{
typedef const QelHilltopTableRow& HilltopRow;
std::string g6(double value) { return qel_format_general(value, 6); }
}  // namespace

void qel_add_hillslope_measure_columns(QelHilltopTableSchema& schema)
{
  schema.add("S", [](std::ostream& out, HilltopRow r) { out << g6(r.measures.gradient); });
  schema.add("R", [](std::ostream& out, HilltopRow r) { out << g6(r.measures.relief); });
  schema.add("Lh", [](std::ostream& out, HilltopRow r) { out << g6(r.measures.length); });
}

void qel_add_hillslope_count_and_ratio_columns(QelHilltopTableSchema& schema)
{
  schema.add("DivergentCount", [](std::ostream& out, HilltopRow r) { out << r.path->divergent; });
  schema.add("PlanarCountFlag", [](std::ostream& out, HilltopRow r) { out << r.path->planar; });
  schema.add("E_Star", [](std::ostream& out, HilltopRow r) { out << g6(r.measures.e_star); });
  schema.add("R_Star", [](std::ostream& out, HilltopRow r) { out << g6(r.measures.r_star); });
  schema.add("EucDist", [](std::ostream& out, HilltopRow r) { out << g6(r.measures.euclidean); });
}

std::unique_ptr<QelHillslopeTraceFile> qel_start_hilltop_routing(const QelFlowInfo& flow, const std::string& prefix,
                                                                 bool print_paths)
{
  const float ymax = flow.get_YMinimum() + flow.get_NRows() * flow.get_DataResolution();
  qel_notice_stream() << "XMinimum is " << flow.get_XMinimum() << "\nYMinimum is " << flow.get_YMinimum()
                      << "\nymax is " << ymax << "\n";
  std::unique_ptr<QelHillslopeTraceFile> traces;
  if (print_paths)
    traces.reset(new QelHillslopeTraceFile(prefix + "_hillslope_traces.csv", flow));
  return traces;
}
