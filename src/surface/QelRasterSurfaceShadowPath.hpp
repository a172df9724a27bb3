// The path of the cast-shadow march (internal to QelRasterSurfaceShading.cpp).
//
// From each start cell the march steps away from the sun to whichever of two
// candidate neighbours lies closer to the ray through the start, measured by
// L, the cell's position across the rays, in single precision. In exact
// arithmetic the offsets of the candidates from the start's L depend only on
// the displacement from the start, so every start follows the same sequence
// of steps. QelShadowPath holds that sequence for one azimuth, worked out in
// double from the same single-precision sines and cell size, together with
// the steps whose choice lies so close to a tie that the rounding of the
// grid's own coordinates could tip it; the march checks those with the floats
// it would have compared, so it makes exactly the choices of the plain march.
#ifndef QelRasterSurfaceShadowPath_HPP
#define QelRasterSurfaceShadowPath_HPP

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qel_surface
{
// The coordinates of rows and columns that the march measures with, in
// single precision: x = col * cell size and y = (nrows - row) * cell size,
// across (L) = x sin a - y cos a and along = x cos a + y sin a. The products
// are kept per column and per row, so each cell's value is one subtraction or
// addition of the same two rounded products it has always been.
class QelShadowFrame
{
 public:
  QelShadowFrame(int nrows, int ncols, float cell_size, float sin_a, float cos_a);
  float across(int row, int col) const { return XSin[col] - YCos[row]; }
  float along(int row, int col) const { return XCos[col] + YSin[row]; }
  const float* x_cos() const { return XCos.data(); }
  const float* y_sin() const { return YSin.data(); }

 private:
  std::vector<float> XSin, XCos;  // per column
  std::vector<float> YSin, YCos;  // per row
};

// The march's choice between its two candidate steps from their offsets
// across the rays (band: the largest offset allowed).
enum class QelShadowChoice
{
  First,
  Second,
  End
};

inline QelShadowChoice qel_shadow_choice(float offset1, float offset2, float band)
{
  const float limit = offset1 < band ? offset1 : band;
  if (offset2 < limit)
    return QelShadowChoice::Second;
  if (offset1 < band)
    return QelShadowChoice::First;
  return QelShadowChoice::End;
}

// A row and column displacement of the march.
struct QelShadowStep
{
  int Row, Col;
};

class QelShadowPath
{
 public:
  // A cell reached by the march, as its displacement from the start.
  struct Cell
  {
    std::ptrdiff_t Offset;  // in the row-major cell index
    int Row, Col;
  };
  // A step whose choice the march has to make with its own floats, and the
  // choice of the exact path there.
  struct CheckedStep
  {
    int Step;
    QelShadowChoice Exact;
  };

  // The path of an nrows x ncols grid of the given cell size, for the rays
  // of direction (cos a, sin a) and the two candidate steps.
  QelShadowPath(int nrows, int ncols, float cell_size, float sin_a, float cos_a, QelShadowStep first,
                QelShadowStep second);

  // Cells()[k] is the k-th cell of the march, Cells()[0] the start. The path
  // ends where the exact march would find neither candidate within the band,
  // or once it has crossed the grid.
  const std::vector<Cell>& cells() const { return Cells; }
  // The steps to check, in ascending order, then one past every step.
  const std::vector<CheckedStep>& checked_steps() const { return Checked; }
  // The first step that reaches the grid's edge from (row0, col0), or the
  // end of the path if that comes first.
  int steps_to_edge(int row0, int col0) const;

 private:
  int NRows, NCols;
  int RowSign, ColSign;  // the direction of the march in rows and in columns
  std::vector<Cell> Cells;
  std::vector<CheckedStep> Checked;
  std::vector<int> FirstAtRowDistance, FirstAtColDistance;
};

inline int QelShadowPath::steps_to_edge(int row0, int col0) const
{
  const int path_end = static_cast<int>(Cells.size());
  auto first_at = [path_end](const std::vector<int>& first_at_distance, int distance) {
    return distance >= 0 && static_cast<std::size_t>(distance) < first_at_distance.size()
               ? first_at_distance[static_cast<std::size_t>(distance)]
               : path_end;
  };
  const int rows = RowSign > 0 ? NRows - 1 - row0 : RowSign < 0 ? row0 : -1;
  const int cols = ColSign > 0 ? NCols - 1 - col0 : ColSign < 0 ? col0 : -1;
  return std::min({first_at(FirstAtRowDistance, rows), first_at(FirstAtColDistance, cols), path_end});
}
}  // namespace qel_surface

#endif
