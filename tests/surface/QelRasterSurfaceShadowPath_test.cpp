// The cast-shadow march's path: the cells every start reaches, worked out once
// per azimuth, against a march that chooses each step from its own floats.
#include "surface/QelRasterSurfaceShadowPath.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using qel_surface::qel_shadow_choice;
using qel_surface::QelShadowChoice;
using qel_surface::QelShadowFrame;
using qel_surface::QelShadowPath;
using qel_surface::QelShadowStep;

namespace
{
// The two candidate steps away from the sun for each 45-degree sector of
// azimuths, and the direction of the rays as the march takes it.
const int SectorSteps[8][4] = {{1, 0, 1, -1},  {1, -1, 0, -1}, {0, -1, -1, -1}, {-1, -1, -1, 0},
                               {-1, 0, -1, 1}, {-1, 1, 0, 1},  {0, 1, 1, 1},    {1, 1, 1, 0}};

struct Azimuth
{
  float sin_a, cos_a;
  QelShadowStep first, second;
};

Azimuth azimuth_of(int degrees)
{
  float direction = static_cast<float>((90 - degrees) * 0.017453292519943295);
  if (direction < 0.0f)
    direction = static_cast<float>(direction + 2.0 * 3.141592653589793);
  const int* steps = SectorSteps[std::min(7, std::max(0, (degrees - 1) / 45))];
  return Azimuth{std::sin(direction), std::cos(direction), {steps[0], steps[1]}, {steps[2], steps[3]}};
}

// How one start's march went against the path.
struct Walk
{
  int unchecked_departures = 0;  // steps off the path that the path claims certain
  int checked_departures = 0;    // steps off the path where the path says to check
  bool edge_as_claimed = true;   // the edge reached at the step steps_to_edge gives
};

// The march from (row0, col0) choosing every step from the floats of L, each
// computed per cell as x sin a - y cos a, followed while it keeps to the path.
Walk walk_from(const QelShadowPath& path, const Azimuth& az, int nrows, int ncols, float res, int row0, int col0)
{
  auto across = [&](int row, int col) {
    const float x = col * res, y = (nrows - row) * res;
    return x * az.sin_a - y * az.cos_a;
  };
  auto is_checked = [&](int step) {
    for (const QelShadowPath::CheckedStep& checked : path.checked_steps())
      if (checked.Step == step)
        return true;
    return false;
  };
  const std::vector<QelShadowPath::Cell>& cells = path.cells();
  Walk walk;
  int row = row0, col = col0;
  for (int step = 1;; ++step)
  {
    const int row1 = row + az.first.Row, col1 = col + az.first.Col;
    const int row2 = row + az.second.Row, col2 = col + az.second.Col;
    const QelShadowChoice choice = qel_shadow_choice(std::fabs(across(row1, col1) - across(row0, col0)),
                                                     std::fabs(across(row2, col2) - across(row0, col0)), 2.0f * res);
    if (choice != QelShadowChoice::End)
    {
      row = choice == QelShadowChoice::First ? row1 : row2;
      col = choice == QelShadowChoice::First ? col1 : col2;
    }
    const bool on_path = static_cast<std::size_t>(step) < cells.size()
                             ? choice != QelShadowChoice::End && cells[step].Row == row - row0 &&
                                   cells[step].Col == col - col0
                             : choice == QelShadowChoice::End;
    if (!on_path)
    {
      ++(is_checked(step) ? walk.checked_departures : walk.unchecked_departures);
      return walk;
    }
    if (choice == QelShadowChoice::End)
      return walk;
    if (row == 0 || col == 0 || row == nrows - 1 || col == ncols - 1)
    {
      walk.edge_as_claimed = step == path.steps_to_edge(row0, col0);
      return walk;
    }
  }
}
}  // namespace

// Each cell's L and distance along the rays are the same two rounded
// products added or subtracted as when they are computed cell by cell.
TEST(QelShadowFrame, GivesEachCellTheCoordinatesOfItsOwnProducts)
{
  for (int degrees : {7, 45, 90, 133, 180, 251, 300, 360})
    for (float res : {1.0f, 0.3f, 60.0f})
    {
      const Azimuth az = azimuth_of(degrees);
      const int nrows = 37, ncols = 53;
      const QelShadowFrame frame(nrows, ncols, res, az.sin_a, az.cos_a);
      int differing = 0;
      for (int row = 0; row < nrows; ++row)
        for (int col = 0; col < ncols; ++col)
        {
          const float x = col * res, y = (nrows - row) * res;
          differing += frame.across(row, col) != x * az.sin_a - y * az.cos_a;
          differing += frame.along(row, col) != x * az.cos_a + y * az.sin_a;
        }
      EXPECT_EQ(differing, 0) << degrees << " " << res;
    }
}

// Wherever the path does not ask for a check, every start's own floats choose
// the path's step, up to the edge; where it does, some starts of these long
// grids do leave it (so the check is what keeps those marches exact).
TEST(QelShadowPath, EveryStartTakesThePathsStepsWhereverTheyAreNotChecked)
{
  struct Shape
  {
    int nrows, ncols;
    float res;
    int stride;                 // every stride-th start row and column
    std::vector<int> azimuths;  // empty: every whole degree
  };
  const std::vector<Shape> shapes = {{1500, 40, 30.0f, 9, {}},   {1500, 40, 30.0f, 1, {181, 183}},
                                     {40, 1500, 1.0f, 9, {}},    {600, 600, 1.0f, 23, {}},
                                     {37, 53, 0.5f, 1, {}},      {3, 3, 10.0f, 1, {45, 90, 200}}};
  int departures_where_checked = 0;
  for (const Shape& shape : shapes)
  {
    std::vector<int> azimuths = shape.azimuths;
    if (azimuths.empty())
      for (int degrees = 1; degrees <= 360; ++degrees)
        azimuths.push_back(degrees);
    for (int degrees : azimuths)
    {
      const Azimuth az = azimuth_of(degrees);
      const QelShadowPath path(shape.nrows, shape.ncols, shape.res, az.sin_a, az.cos_a, az.first, az.second);
      ASSERT_FALSE(path.checked_steps().empty());
      ASSERT_GT(path.checked_steps().back().Step, static_cast<int>(path.cells().size()));
      int unchecked = 0, wrong_edges = 0;
      for (int row0 = 1; row0 < shape.nrows - 1; row0 += shape.stride)
        for (int col0 = 1; col0 < shape.ncols - 1; col0 += shape.stride)
        {
          const Walk walk = walk_from(path, az, shape.nrows, shape.ncols, shape.res, row0, col0);
          unchecked += walk.unchecked_departures;
          wrong_edges += !walk.edge_as_claimed;
          departures_where_checked += walk.checked_departures;
        }
      EXPECT_EQ(unchecked, 0) << shape.nrows << " x " << shape.ncols << ", azimuth " << degrees;
      EXPECT_EQ(wrong_edges, 0) << shape.nrows << " x " << shape.ncols << ", azimuth " << degrees;
    }
  }
  EXPECT_GT(departures_where_checked, 0);
}

// On a grid of few cells every choice is far from a tie: nothing to check,
// and a start next to the edge reaches it at once.
TEST(QelShadowPath, SmallGridsNeedNoChecksAndEdgesComeWhereTheMarchMeetsThem)
{
  const Azimuth south = azimuth_of(180);  // the march goes north, one row a step
  const QelShadowPath path(10, 8, 10.0f, south.sin_a, south.cos_a, south.first, south.second);
  ASSERT_EQ(path.checked_steps().size(), 1u);
  for (std::size_t k = 0; k < path.cells().size(); ++k)
  {
    EXPECT_EQ(path.cells()[k].Row, -static_cast<int>(k));
    EXPECT_EQ(path.cells()[k].Col, 0);
    EXPECT_EQ(path.cells()[k].Offset, -8 * static_cast<std::ptrdiff_t>(k));
  }
  EXPECT_EQ(path.steps_to_edge(1, 3), 1);
  EXPECT_EQ(path.steps_to_edge(8, 3), 8);
}
