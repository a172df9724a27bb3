// Angles and geometry: degree/radian conversion, distances, bearings and angles
// between vectors, planes through points, point in polygon, points along
// polylines, bearing templates and array reversal.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsToolsInternal.hpp"

#include <algorithm>
#include <cmath>

using qel_stats::kNoData;

// The float forms keep their float constants so that results match the
// single-precision arithmetic of the rest of the library.
float rad(float degree) { return degree * 0.017453292f; }
// The argument type picks the overload, so a double argument runs entirely in double, while a
// float one is multiplied by the rounded float constant.
double rad(double degree) { return degree * 0.017453292519943295; }
float deg(float radians) { return radians / 3.1415927f * 180.0f; }
double deg(double radians) { return radians / 3.141592653589793 * 180.0; }

float distance_between_two_points(float x1, float y1, float x2, float y2)
{
  return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

float distbetween(int row1, int col1, int row2, int col2)
{
  // Widened before the subtraction, so neither the difference nor its square is formed in int:
  // 50000 cells apart already squares to 2.5e9, past the 32-bit range.
  const std::int64_t d_row = static_cast<std::int64_t>(row2) - row1;
  const std::int64_t d_col = static_cast<std::int64_t>(col2) - col1;
  return static_cast<float>(std::sqrt(static_cast<double>(d_row * d_row + d_col * d_col)));
}

std::vector<float> distance_between_point_and_set_of_points(float x, float y, std::vector<float> xs,
                                                            std::vector<float> ys)
{
  std::vector<float> distances;
  // Only positions present in both vectors are used; surplus entries of the longer one are
  // ignored, and an empty vector gives an empty result.
  const std::size_t n = std::min(xs.size(), ys.size());
  distances.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    distances.push_back(std::sqrt((xs[i] - x) * (xs[i] - x) + (ys[i] - y) * (ys[i] - y)));
  return distances;
}

// Turns a bearing (clockwise from north) into a mathematical angle (counterclockwise from east): 0
// gives pi/2 and 90 gives 0. The result is not wrapped, so 270 gives -pi.
float BearingToRad(float bearing)
{
  return (90.0f - bearing) * 0.017453292f;
}

// The atan2 of cross and dot product gives a signed angle in -pi to pi, positive when the second
// vector lies counterclockwise of the first with y upward: (1, 0) and (0, 1) give pi/2. Both
// products scale with the two lengths, so the vectors need no normalising.
float angle_between_vectors(float x1, float y1, float x2, float y2)
{
  return std::atan2(x1 * y2 - x2 * y1, x1 * x2 + y1 * y2);
}

float clockwise_angle_between_vector_and_north(float x1, float y1, float x2, float y2)
{
  // The points must differ: with a length of 0 the divisions below are 0/0 and the angle comes out
  // as NaN.
  const float length = std::hypot(x2 - x1, y2 - y1);
  const float ux = (x2 - x1) / length;
  const float uy = (y2 - y1) / length;
  // The angle from north (0, 1) to u, measured clockwise.
  float angle = std::atan2(ux * 1.0f - uy * 0.0f, ux * 0.0f + uy * 1.0f);
  // West gives atan2(-1, 0) = -pi/2, which becomes 3pi/2 here, so results run from 0 to 2pi
  // instead of jumping sign at south.
  if (angle < 0.0f)
    angle = static_cast<float>(angle + 6.283185307179586);
  return angle;
}

// Sweeps from the ray (x0, y0)-(x1, y1) to the ray (x0, y0)-(x2, y2), growing from the +x axis
// toward the +y axis, in 0 to 2pi. From the origin, (1, 0) to (0, 1) gives pi/2 and (1, 0) to (0,
// -1) gives 3pi/2.
float clockwise_angle_between_two_vectors(float x0, float y0, float x1, float y1, float x2, float y2)
{
  const float ux = x1 - x0, uy = y1 - y0;
  const float vx = x2 - x0, vy = y2 - y0;
  float angle = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (angle < 0.0f)
    angle += 6.2831855f;
  return angle;
}

std::vector<float> get_directional_vector_coords_from_dataset(std::vector<float> x, std::vector<float>& y,
                                                              bool reverse)
{
  if (reverse)
  {
    std::reverse(x.begin(), x.end());
    std::reverse(y.begin(), y.end());
  }
  // Without points, or with a y missing for some x, there is no line to fit, and the zero vector
  // stands for "no direction".
  if (x.empty() || y.size() < x.size())
    return {0.0f, 0.0f};
  float intercept, gradient, R_squared;
  const std::vector<float> centroid = orthogonal_linear_regression(x, y, intercept, gradient, R_squared);
  // From the first point toward the centroid along the fitted line.
  const float x_component = centroid[0] > x[0] ? 1.0f : -1.0f;
  // The centroid supplies both signs and the gradient only the steepness, since a fitted line
  // alone does not say which way along it the data run. A first point (0, 0), centroid (5, -10)
  // and gradient -2 give (1, -2).
  const float y_component = centroid[1] > y[0] ? std::fabs(gradient) : -std::fabs(gradient);
  return {x_component, y_component};
}

float angle_between_two_vector_datasets(std::vector<float>& x1, std::vector<float>& y1, std::vector<float>& x2,
                                        std::vector<float>& y2, bool reverse)
{
  const std::vector<float> v1 = get_directional_vector_coords_from_dataset(x1, y1, reverse);
  const std::vector<float> v2 = get_directional_vector_coords_from_dataset(x2, y2, reverse);
  // Signed angle from the first direction to the second. The directions are not unit vectors,
  // which does not matter to atan2.
  return std::atan2(v1[0] * v2[1] - v1[1] * v2[0], v1[0] * v2[0] + v1[1] * v2[1]);
}

std::vector<double> vector_cross_product(double a1, double a2, double a3, double b1, double b2, double b3)
{
  return {a2 * b3 - a3 * b2, a3 * b1 - a1 * b3, a1 * b2 - a2 * b1};
}

// Builds A, B, C, D of the plane Ax + By + Cz + D = 0: the cross product of two edges from point 1
// is the normal, and D makes point 1 satisfy the equation. For (0, 0, 1), (1, 0, 1), (0, 1, 1) the
// normal is (0, 0, 1) and D is -1. Collinear points have a zero normal and so define no plane.
std::vector<double> get_plane_coefficients_from_points(double x1, double y1, double z1, double x2, double y2,
                                                       double z2, double x3, double y3, double z3)
{
  const double u1 = x2 - x1, u2 = y2 - y1, u3 = z2 - z1;
  const double v1 = x3 - x1, v2 = y3 - y1, v3 = z3 - z1;
  qel_notice_stream() << "Vector elements: " << std::endl;
  qel_notice_stream() << u1 << ", " << u2 << ", " << u3 << std::endl;
  qel_notice_stream() << v1 << ", " << v2 << ", " << v3 << std::endl;
  const std::vector<double> normal = vector_cross_product(u1, u2, u3, v1, v2, v3);
  const double A = normal[0], B = normal[1], C = normal[2];
  const double D = -(A * x1 + B * y1 + C * z1);
  // The three printed values are D computed from each point in turn; they agree apart from
  // rounding because all three points lie on the plane.
  qel_notice_stream() << "Checking d value, the values from the 3 points are: " << std::endl;
  qel_notice_stream() << D << ", " << -(A * x2 + B * y2 + C * z2) << ", " << -(A * x3 + B * y3 + C * z3)
                      << std::endl;
  qel_notice_stream() << "plane coeficcients: " << std::endl;
  qel_notice_stream() << A << ", " << B << ", " << C << ", " << D << std::endl;
  const std::vector<double> coefficients{A, B, C, D};
  // A round trip through the finished coefficients: the second number should reproduce z1, but is
  // the nodata value when C is 0.
  qel_notice_stream() << "z is: " << z1 << " and calc: " << get_z_coord_of_point_on_plane(x1, y1, coefficients)
                      << std::endl;
  return coefficients;
}

double get_z_coord_of_point_on_plane(double x, double y, std::vector<double> plane_coefficients)
{
  // Expects the four coefficients in the order A, B, C, D that get_plane_coefficients_from_points
  // returns.
  const double A = plane_coefficients[0], B = plane_coefficients[1], C = plane_coefficients[2],
               D = plane_coefficients[3];
  // A vertical plane (or no plane) has no z over the point.
  if (C == 0.0)
    return kNoData;
  // The quotient passes through float, so the returned double carries only about seven significant
  // digits.
  return static_cast<float>(-(A * x + B * y + D) / C);
}

// Counts the edges crossed by a ray from the test point toward +x. The result is that count, not a
// flag: an odd number means inside. In the unit square, (0.5, 0.5) crosses one edge and (-0.5,
// 0.5) crosses two.
int PointInPolygon(int n_vertices, const float* vertex_x, const float* vertex_y, float test_x, float test_y)
{
  int crossings = 0;
  // j trails i by one vertex and starts at the last, so the closing edge is included without
  // repeating the first vertex. Zero vertices give 0.
  for (int i = 0, j = n_vertices - 1; i < n_vertices; j = i++)
  {
    // Using > at both ends makes a vertex level with the ray belong to one side only, so two edges
    // meeting there are not miscounted. It also skips horizontal edges, which keeps the division
    // below from having a zero divisor.
    if ((vertex_y[i] > test_y) != (vertex_y[j] > test_y) &&
        test_x < (vertex_x[j] - vertex_x[i]) * (test_y - vertex_y[i]) / (vertex_y[j] - vertex_y[i]) + vertex_x[i])
      ++crossings;
  }
  return crossings;
}

std::vector<float> point_along_lines_at_distance_from_start(float x1, float y1, float x2, float y2, float distance)
{
  const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  if (length == 0.0f)
    return {x1, y1};
  // The fraction is not limited to 0 to 1: a distance beyond the length extrapolates past the
  // second point, and a negative one goes behind the first. From (0, 0) to (3, 4) a distance of
  // 2.5 gives t = 0.5 and the point (1.5, 2).
  const float t = distance / length;
  return {x1 * (1.0f - t) + x2 * t, y1 * (1.0f - t) + y2 * t};
}

namespace
{
// Points at whole multiples of the spacing along the polyline from its
// first vertex, with their distances along the line.
void resample_polyline(const std::vector<float>& x, const std::vector<float>& y, float spacing,
                       std::vector<float>& x_new, std::vector<float>& y_new, std::vector<float>& distances)
{
  qel_notice_stream() << "Brace yourself, I am about to do some super segmentation!" << std::endl;
  x_new.clear();
  y_new.clear();
  distances.clear();
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2)
    return;
  x_new.push_back(x[0]);
  y_new.push_back(y[0]);
  distances.push_back(0.0f);
  // A spacing that is not positive would never move along the line.
  if (!(spacing > 0.0f))
    return;
  // Distance from the start of the current segment to the next point, which may lie several
  // segments ahead. With spacing 3 and two segments of length 5, the first holds a point at 3 and
  // the second holds points at 1 and 4, that is 0, 3, 6 and 9 along the line. The last vertex
  // appears only if it falls on a multiple.
  float next_distance = spacing;
  for (std::size_t i = 0; i + 1 < n; ++i)
  {
    qel_notice_stream() << "I am on segment number " << i + 1 << " of " << n - 1 << std::endl;
    const float length = distance_between_two_points(x[i], y[i], x[i + 1], y[i + 1]);
    qel_notice_stream() << "Segment distance is: " << length << " and leftover is " << next_distance << std::endl;
    // A point exactly on a segment's end is placed here; the carry-over then equals a full
    // spacing, so the next segment does not place it again.
    while (next_distance <= length)
    {
      const std::vector<float> point =
          point_along_lines_at_distance_from_start(x[i], y[i], x[i + 1], y[i + 1], next_distance);
      x_new.push_back(point[0]);
      y_new.push_back(point[1]);
      distances.push_back(distances.back() + spacing);
      qel_notice_stream() << "New point: " << point[0] << "," << point[1] << std::endl;
      next_distance += spacing;
      qel_notice_stream() << "The next distance will be: " << next_distance << std::endl;
    }
    // The loop ended with next_distance above length, so the remainder stays positive. A
    // zero-length segment therefore adds no point and changes nothing.
    next_distance -= length;
  }
}

// One ray of the bearing template: the cells it passes, as (row, column)
// offsets from the centre, stopping after the first offset outside -n ... n-1.
std::vector<std::pair<int, int>> trace_bearing(float bearing, int n, bool record_centre)
{
  std::vector<std::pair<int, int>> cells;
  auto outside = [n](int row, int col) { return row < -n || row > n - 1 || col < -n || col > n - 1; };
  // Moves an entry point off a cell corner, where it would lie on two edges at once and the choice
  // of exit would be ambiguous.
  auto along_edge = [](float q) { return q == 0.0f ? 0.00001f : (q == 1.0f ? 0.99999f : q); };
  enum Edge { East, South, West, North };

  int row = 0, col = 0;
  if (record_centre)
  {
    cells.emplace_back(row, col);
    if (outside(row, col))
      return cells;
  }
  // Slope of the ray: rise per unit easting. Cell positions are measured
  // from the cell's south-west corner; rows grow southward.
  const float s = std::tan((90.0f - bearing) * 0.017453292f);
  // Entry point within the current cell, as fractions from 0 to 1 eastward and northward.
  float qx, qy;
  Edge entered;
  if (bearing >= 45.0f && bearing < 135.0f)
  {
    // The ray leaves the centre cell from (0.5, 0.5) and meets the east edge at 0.5 + 0.5s:
    // bearing 60 has s = 0.577 and crosses at 0.789. The other branches solve the same line for
    // their own edge. A bearing of 360 reaches the last branch and goes north like 0.
    qy = along_edge(0.5f * (1.0f + s));
    qx = 0.0f;
    ++col;
    entered = West;
  }
  else if (bearing >= 135.0f && bearing < 225.0f)
  {
    qx = along_edge(0.5f * (1.0f - 1.0f / s));
    qy = 1.0f;
    ++row;
    entered = North;
  }
  else if (bearing >= 225.0f && bearing < 315.0f)
  {
    qy = along_edge(0.5f * (1.0f - s));
    qx = 1.0f;
    --col;
    entered = East;
  }
  else
  {
    qx = along_edge(0.5f * (1.0f + 1.0f / s));
    qy = 0.0f;
    --row;
    entered = South;
  }
  cells.emplace_back(row, col);

  // Each step leaves the cell through one edge other than the entry edge;
  // a ray crosses at most 4n + 4 cells of the template.
  const int max_steps = 4 * n + 8;
  for (int step = 0; step < max_steps && !outside(row, col); ++step)
  {
    // Where the ray's line meets each edge, in the order of Edge: a height for East and West, an
    // easting for South and North. When s is 0 the divisions give infinities, which the range test
    // below rejects.
    const float crossing[4] = {qy + (1.0f - qx) * s, qx - qy / s, qy - qx * s, qx + (1.0f - qy) / s};
    int exit_edge = -1;
    for (int edge = East; edge <= North; ++edge)
      if (edge != entered && crossing[edge] > 0.0f && crossing[edge] <= 1.0f)
      {
        exit_edge = edge;
        break;
      }
    // No exit edge happens only in degenerate corner cases; the trace ends
    // there without marking a further cell.
    if (exit_edge < 0)
      break;
    {
      // Neighbouring cells share the edge, so the exit coordinate is also the next entry
      // coordinate; exactly 1 is pulled in to stay clear of the corner.
      const float entry = crossing[exit_edge] == 1.0f ? 0.99999f : crossing[exit_edge];
      switch (exit_edge)
      {
        case East:
          ++col;
          qx = 0.0f;
          qy = entry;
          entered = West;
          break;
        case South:
          ++row;
          qx = entry;
          qy = 1.0f;
          entered = North;
          break;
        case West:
          --col;
          qx = 1.0f;
          qy = entry;
          entered = East;
          break;
        default:
          --row;
          qx = entry;
          qy = 0.0f;
          entered = South;
          break;
      }
    }
    cells.emplace_back(row, col);
  }
  return cells;
}

template <typename T>
TNT::Array2D<T> rows_reversed(const TNT::Array2D<T>& data)
{
  // TNT arrays share their data when copied, so the result needs its own storage; swapping in
  // place would change the caller's array too. With three rows, row 0 takes row 2.
  TNT::Array2D<T> reversed(data.dim1(), data.dim2());
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      reversed[row][col] = data[data.dim1() - 1 - row][col];
  return reversed;
}

template <typename T>
TNT::Array2D<T> columns_reversed(const TNT::Array2D<T>& data)
{
  TNT::Array2D<T> reversed(data.dim1(), data.dim2());
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      reversed[row][col] = data[row][data.dim2() - 1 - col];
  return reversed;
}
}  // namespace

std::vector<std::pair<float, float>> evenly_spaced_points_along_polyline(std::vector<float> x, std::vector<float> y,
                                                                         float spacing)
{
  std::vector<float> x_new, y_new, distances;
  resample_polyline(x, y, spacing, x_new, y_new, distances);
  return convert_x_and_y_vecs_to_pairs(x_new, y_new);
}

void evenly_spaced_points_along_polyline(std::vector<float> x, std::vector<float> y, float spacing,
                                         std::vector<float>& x_new, std::vector<float>& y_new,
                                         std::vector<float>& distance_along_line)
{
  // x and y are taken by value, so a caller may pass the same vectors as outputs although these
  // are cleared first.
  resample_polyline(x, y, spacing, x_new, y_new, distance_along_line);
}

// Fills a square of side 2 * half_width + 1 with 1 along the bearing, 2 along the opposite
// direction and 0 elsewhere.
TNT::Array2D<int> make_template_for_vector_bearing(float bearing, int half_width)
{
  if (half_width < 0)
    return TNT::Array2D<int>();
  const int n = half_width;
  TNT::Array2D<int> bearing_template(2 * n + 1, 2 * n + 1, 0);
  // Accepts offsets up to n on every side, unlike the trace, which stops at its first cell outside
  // -n to n-1. With n = 2 a northward trace ends on row -3, dropped here, and a southward one on
  // row 2, kept, so both reach the border.
  auto mark = [&](int row_offset, int col_offset, int value) {
    if (row_offset >= -n && row_offset <= n && col_offset >= -n && col_offset <= n)
      bearing_template[n + row_offset][n + col_offset] = value;
  };

  // At these bearings the ray runs exactly through cell corners, where the edge tests of
  // trace_bearing are ambiguous, so the cells are stepped directly.
  if (bearing == 45.0f || bearing == 135.0f || bearing == 225.0f || bearing == 315.0f)
  {
    // Diagonals: the corner the bearing points at, as (row, column) steps.
    const int row_step = (bearing == 45.0f || bearing == 315.0f) ? -1 : 1;
    const int col_step = (bearing == 45.0f || bearing == 135.0f) ? 1 : -1;
    for (int k = 0; k <= n; ++k)
    {
      mark(row_step * k, col_step * k, 1);
      mark(-row_step * k, -col_step * k, 2);
    }
    return bearing_template;
  }

  // 200 becomes 380 and then 20. A bearing of 180 gives 360, which is left as it is and traced
  // north.
  float opposite = bearing + 180.0f;
  if (opposite > 360.0f)
    opposite -= 360.0f;
  for (const auto& cell : trace_bearing(bearing, n, true))
    mark(cell.first, cell.second, 1);
  // The centre is left out of the second trace, so it keeps the 1 from the first.
  for (const auto& cell : trace_bearing(opposite, n, false))
    mark(cell.first, cell.second, 2);
  return bearing_template;
}

TNT::Array2D<double> reverse_array_rows(TNT::Array2D<double> data) { return rows_reversed(data); }
TNT::Array2D<float> reverse_array_rows(TNT::Array2D<float> data) { return rows_reversed(data); }
TNT::Array2D<int> reverse_array_rows(TNT::Array2D<int> data) { return rows_reversed(data); }
TNT::Array2D<double> revetrse_array_cols(TNT::Array2D<double> data) { return columns_reversed(data); }
TNT::Array2D<float> revetrse_array_cols(TNT::Array2D<float> data) { return columns_reversed(data); }
TNT::Array2D<int> revetrse_array_cols(TNT::Array2D<int> data) { return columns_reversed(data); }
