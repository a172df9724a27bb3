/*
 * Checks the planar geometry helpers (distances, angles, planes, polygons, polylines, bearing
 * templates, array reversal) against values worked out by hand. Where a helper writes progress
 * text, a recorder object is created before the call and its text is compared afterwards.
 * Templates are tested both cell by cell for a few bearings and by properties over a sweep of
 * bearings, using a local function that places a cell relative to the ray. Exact comparison is
 * used where the result is representable, and a few-ulp comparison where pi or a quotient is
 * involved.
 */
#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const float kPi = 3.14159265f;

// Distance of the centre of the template cell (row, col) from the ray from
// the centre along `bearing`, and its position along the ray.
void position_relative_to_ray(float bearing, int n, int row, int col, float& across, float& along)
{
  // Row 0 is the northern edge, so north falls as the row grows while east rises with the column.
  const float east = static_cast<float>(col - n);
  const float north = static_cast<float>(n - row);
  const float dx = std::sin(bearing * kPi / 180.0f);
  const float dy = std::cos(bearing * kPi / 180.0f);
  // The direction is a unit vector, so the dot product is a length along the ray and the cross
  // product below is the perpendicular distance, both in cells.
  along = east * dx + north * dy;
  across = std::fabs(east * dy - north * dx);
}
}  // namespace

TEST(QelStatsToolsGeometry, DistancesAndBearings)
{
  EXPECT_EQ(distance_between_two_points(1, 1, 4, 5), 5.0f);
  EXPECT_EQ(distbetween(2, 3, 5, 7), 5.0f);
  // 70000 squared is 4,900,000,000, which does not fit in 32 bits, so this fails if the squares
  // are summed in a 32-bit int.
  EXPECT_EQ(distbetween(0, 0, 70000, 0), 70000.0f);
  EXPECT_EQ(distance_between_point_and_set_of_points(0, 0, {3, 0}, {4, -2}), (std::vector<float>{5, 2}));

  // A compass bearing becomes pi/2 minus the bearing in radians. The result is not wrapped: 360
  // gives -3pi/2 rather than pi/2.
  EXPECT_FLOAT_EQ(BearingToRad(90), 0.0f);
  EXPECT_FLOAT_EQ(BearingToRad(0), kPi / 2);
  EXPECT_FLOAT_EQ(BearingToRad(360), -3 * kPi / 2);

  // This angle is signed, with anticlockwise positive, unlike the north-based angles below, which
  // run clockwise and reach 3pi/2 for due west.
  EXPECT_FLOAT_EQ(angle_between_vectors(1, 0, 0, 1), kPi / 2);
  EXPECT_FLOAT_EQ(angle_between_vectors(0, 1, 1, 0), -kPi / 2);
  EXPECT_FLOAT_EQ(clockwise_angle_between_vector_and_north(0, 0, 1, 0), kPi / 2);
  EXPECT_FLOAT_EQ(clockwise_angle_between_vector_and_north(0, 0, 0, -1), kPi);
  EXPECT_FLOAT_EQ(clockwise_angle_between_vector_and_north(0, 0, -1, 0), 3 * kPi / 2);
  EXPECT_FLOAT_EQ(clockwise_angle_between_vector_and_north(5, 5, 6, 6), kPi / 4);
  // Two equal points give a vector of zero length, which has no direction, and callers get NaN.
  EXPECT_TRUE(std::isnan(clockwise_angle_between_vector_and_north(2, 2, 2, 2)));
  // The first pair is the shared origin. With y pointing up, the value is the clockwise turn from
  // the second point's direction to the first's: from (0,1) to (1,0) is pi/2.
  EXPECT_FLOAT_EQ(clockwise_angle_between_two_vectors(0, 0, 1, 0, 0, 1), kPi / 2);
  EXPECT_FLOAT_EQ(clockwise_angle_between_two_vectors(0, 0, 0, 1, 1, 0), 3 * kPi / 2);
  EXPECT_FLOAT_EQ(clockwise_angle_between_two_vectors(1, 1, 2, 1, 1, 2), kPi / 2);
}

TEST(QelStatsToolsGeometry, DirectionsOfPointClouds)
{
  // Kept in a named variable because the call with true reverses it in place. The call with false
  // must therefore come first, while y still ascends.
  std::vector<float> y{0, 1, 2};
  EXPECT_EQ(get_directional_vector_coords_from_dataset({0, 1, 2}, y, false), (std::vector<float>{1, 1}));
  EXPECT_EQ(get_directional_vector_coords_from_dataset({0, 1, 2}, y, true), (std::vector<float>{-1, -1}));
  EXPECT_EQ(y, (std::vector<float>{2, 1, 0}));

  std::vector<float> x1{0, 1, 2}, y1{0, 1, 2}, x2{0, 1, 2}, y2{2, 1, 0};
  // The first cloud runs along (1,1) and the second along (1,-1), so the signed turn is -pi/4 -
  // pi/4 = -pi/2.
  EXPECT_FLOAT_EQ(angle_between_two_vector_datasets(x1, y1, x2, y2, false), -kPi / 2);
  EXPECT_EQ(x1, (std::vector<float>{0, 1, 2}));
}

TEST(QelStatsToolsGeometry, Planes)
{
  EXPECT_EQ(vector_cross_product(1, 0, 0, 0, 1, 0), (std::vector<double>{0, 0, 1}));
  QelRecordedReport report;
  // The three points lie on z = 1. Their edges (1,0,0) and (0,1,0) have the cross product (0,0,1),
  // and d = -1 makes the plane equation zero at each point.
  EXPECT_EQ(get_plane_coefficients_from_points(0, 0, 1, 1, 0, 1, 0, 1, 1), (std::vector<double>{0, 0, 1, -1}));
  EXPECT_EQ(report.text(QelReportChannel::Notice), "Vector elements: \n1, 0, 0\n0, 1, 0\n"
                                                   "Checking d value, the values from the 3 points are: \n-1, -1, -1\n"
                                                   "plane coeficcients: \n0, 0, 1, -1\nz is: 1 and calc: 1\n");
  // Equal texts show that no other channel received anything.
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  // These points span z = 2x + 3y, hence 5 at (1,1).
  const std::vector<double> tilted = get_plane_coefficients_from_points(0, 0, 0, 1, 0, 2, 0, 1, 3);
  EXPECT_DOUBLE_EQ(get_z_coord_of_point_on_plane(1, 1, tilted), 5.0);
  // The result carries single precision: 0.2f widened to double differs from 0.2 by far more than
  // this comparison tolerates.
  EXPECT_DOUBLE_EQ(get_z_coord_of_point_on_plane(0.1, 0, tilted), static_cast<double>(0.2f));
  // With a zero z coefficient the plane is vertical and has no single z, so -9999 is returned.
  EXPECT_EQ(get_z_coord_of_point_on_plane(1, 1, {1, 0, 0, 0}), -9999.0);
}

TEST(QelStatsToolsGeometry, PointInPolygon)
{
  const float xs[] = {0, 1, 1, 0};
  const float ys[] = {0, 0, 1, 1};
  // The result is a count of edges crossed to the right of the point, and an odd count means
  // inside. From x = -0.5 both vertical sides are crossed, giving 2, which is nonzero yet outside.
  EXPECT_EQ(PointInPolygon(4, xs, ys, 0.5f, 0.5f), 1);
  EXPECT_EQ(PointInPolygon(4, xs, ys, 1.5f, 0.5f), 0);
  EXPECT_EQ(PointInPolygon(4, xs, ys, -0.5f, 0.5f), 2);
  EXPECT_EQ(PointInPolygon(0, xs, ys, 0.5f, 0.5f), 0);
  // A concave polygon: the notch of a U is outside.
  const float ux[] = {0, 3, 3, 2, 2, 1, 1, 0};
  const float uy[] = {0, 0, 3, 3, 1, 1, 3, 3};
  // From the notch the edges x = 2 and x = 3 are crossed; from the left arm x = 1 is crossed as
  // well, making 3.
  EXPECT_EQ(PointInPolygon(8, ux, uy, 1.5f, 2.0f) % 2, 0);
  EXPECT_EQ(PointInPolygon(8, ux, uy, 0.5f, 2.0f) % 2, 1);
}

TEST(QelStatsToolsGeometry, EvenSpacingAlongPolylines)
{
  EXPECT_EQ(point_along_lines_at_distance_from_start(0, 0, 4, 0, 1), (std::vector<float>{1, 0}));
  // A distance beyond the end of the line is extrapolated, not clamped to 4.
  EXPECT_EQ(point_along_lines_at_distance_from_start(0, 0, 4, 0, 6), (std::vector<float>{6, 0}));

  std::vector<float> x_new, y_new, distances;
  QelRecordedReport report;
  // Spacing carries over the corner: the first segment leaves 1 unit after (2,0), so the next
  // point lies 1 unit into the second, at (3,1).
  evenly_spaced_points_along_polyline({0, 3, 3}, {0, 0, 3}, 2.0f, x_new, y_new, distances);
  EXPECT_EQ(x_new, (std::vector<float>{0, 2, 3, 3}));
  EXPECT_EQ(y_new, (std::vector<float>{0, 0, 1, 3}));
  EXPECT_EQ(distances, (std::vector<float>{0, 2, 4, 6}));
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  EXPECT_EQ(report.text(QelReportChannel::Notice),
            "Brace yourself, I am about to do some super segmentation!\n"
            "I am on segment number 1 of 2\nSegment distance is: 3 and leftover is 2\n"
            "New point: 2,0\nThe next distance will be: 4\n"
            "I am on segment number 2 of 2\nSegment distance is: 3 and leftover is 1\n"
            "New point: 3,1\nThe next distance will be: 3\nNew point: 3,3\nThe next distance will be: 5\n");

  const auto pairs = evenly_spaced_points_along_polyline({0, 3, 3}, {0, 0, 3}, 2.0f);
  const auto single = evenly_spaced_points_along_polyline({1}, {1}, 2.0f);
  // A spacing that is not positive stops at the first vertex.
  evenly_spaced_points_along_polyline({0, 5}, {0, 0}, 0.0f, x_new, y_new, distances);
  EXPECT_EQ(pairs, (std::vector<std::pair<float, float>>{{0, 0}, {2, 0}, {3, 1}, {3, 3}}));
  EXPECT_TRUE(single.empty());
  // The vectors still held four points from the earlier call, so this also shows that old output
  // is replaced.
  EXPECT_EQ(x_new, (std::vector<float>{0}));
}

TEST(QelStatsToolsGeometry, BearingTemplates)
{
  const TNT::Array2D<int> east = make_template_for_vector_bearing(90, 2);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
    {
      // Cells ahead of the centre are 1 and cells behind it 2; here the centre counts as ahead.
      const int expected = (r != 2) ? 0 : (c < 2 ? 2 : 1);
      EXPECT_EQ(east[r][c], expected) << r << "," << c;
    }
  const TNT::Array2D<int> diagonal = make_template_for_vector_bearing(45, 1);
  // At 45 degrees the centre carries 2, whereas at 90 and 0 it carries 1, so code must not rely on
  // a fixed centre value.
  const int expected_diagonal[3][3] = {{0, 0, 1}, {0, 2, 0}, {2, 0, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(diagonal[r][c], expected_diagonal[r][c]) << r << "," << c;
  const TNT::Array2D<int> north = make_template_for_vector_bearing(0, 2);
  for (int r = 0; r < 5; ++r)
    EXPECT_EQ(north[r][2], r <= 2 ? 1 : 2) << r;

  // Every marked cell lies on its ray: within half a diagonal of the line
  // and on the right side of the centre; each ray reaches the border.
  for (float bearing = 3.0f; bearing < 360.0f; bearing += 7.0f)
  {
    const int n = 6;
    const TNT::Array2D<int> grid = make_template_for_vector_bearing(bearing, n);
    int forward = 0, backward = 0;
    for (int r = 0; r <= 2 * n; ++r)
      for (int c = 0; c <= 2 * n; ++c)
      {
        if (grid[r][c] == 0)
          continue;
        float across, along;
        position_relative_to_ray(bearing, n, r, c, across, along);
        // Half the diagonal of a unit cell is about 0.70711; the limit leaves a little room for
        // float rounding.
        EXPECT_LE(across, 0.7072f) << bearing << " " << r << "," << c;
        if (grid[r][c] == 1)
        {
          // The slack admits the centre cell, whose position along the ray is 0, under either
          // mark.
          EXPECT_GE(along, -0.01f) << bearing;
          ++forward;
        }
        else
        {
          EXPECT_LE(along, 0.01f) << bearing;
          ++backward;
        }
      }
    // Reaching the border takes n steps along the dominant axis, so n cells are required even of
    // the ray that does not own the centre.
    EXPECT_GE(forward, n) << bearing;
    EXPECT_GE(backward, n) << bearing;
  }
}

TEST(QelStatsToolsGeometry, Reversals)
{
  TNT::Array2D<int> grid(2, 3);
  // Each value encodes its position, row in the tens and column in the units, so a misplaced cell
  // identifies itself.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c)
      grid[r][c] = 10 * r + c;
  const TNT::Array2D<int> rows = reverse_array_rows(grid);
  const TNT::Array2D<int> cols = revetrse_array_cols(grid);
  EXPECT_EQ(rows[0][2], 12);
  EXPECT_EQ(rows[1][0], 0);
  EXPECT_EQ(cols[0][0], 2);
  EXPECT_EQ(cols[1][2], 10);
  // Copies of a TNT array share their data, so a reversal done in place would show up in the
  // source grid here.
  EXPECT_EQ(grid[0][0], 0);
  TNT::Array2D<double> doubles(1, 2);
  doubles[0][0] = 1.5;
  doubles[0][1] = 2.5;
  EXPECT_EQ(revetrse_array_cols(doubles)[0][0], 2.5);
  EXPECT_EQ(reverse_array_rows(TNT::Array2D<float>()).dim1(), 0);
}
