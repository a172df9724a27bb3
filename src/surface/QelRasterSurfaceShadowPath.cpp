// The path of the cast-shadow march, worked out once per azimuth.
#include "surface/QelRasterSurfaceShadowPath.hpp"

#include <algorithm>
#include <cmath>

namespace qel_surface
{
QelShadowFrame::QelShadowFrame(int nrows, int ncols, float cell_size, float sin_a, float cos_a)
    : XSin(ncols), XCos(ncols), YSin(nrows), YCos(nrows)
{
  for (int col = 0; col < ncols; ++col)
  {
    const float x = col * cell_size;
    XSin[col] = x * sin_a;
    XCos[col] = x * cos_a;
  }
  for (int row = 0; row < nrows; ++row)
  {
    const float y = (nrows - row) * cell_size;
    YSin[row] = y * sin_a;
    YCos[row] = y * cos_a;
  }
}

namespace
{
int sign_of(int a, int b)
{
  const int step = a != 0 ? a : b;
  return (step > 0) - (step < 0);
}

QelShadowChoice exact_choice(double offset1, double offset2, double band)
{
  if (offset2 < std::min(offset1, band))
    return QelShadowChoice::Second;
  if (offset1 < band)
    return QelShadowChoice::First;
  return QelShadowChoice::End;
}
}  // namespace

QelShadowPath::QelShadowPath(int nrows, int ncols, float cell_size, float sin_a, float cos_a, QelShadowStep first,
                             QelShadowStep second)
    : NRows(nrows),
      NCols(ncols),
      RowSign(sign_of(first.Row, second.Row)),
      ColSign(sign_of(first.Col, second.Col))
{
  // The exact L of a displacement, from the very floats the march multiplies:
  // the products of small integers and floats are exact in double, and each
  // sum is rounded once, far below the bound that follows.
  const double size = cell_size, sine = sin_a, cosine = cos_a;
  auto exact_offset = [&](int row, int col) { return std::fabs(col * size * sine + row * size * cosine); };

  // Each of the march's floats x sin a, y cos a takes two roundings (x or y,
  // then the product) and their difference a third, so a cell's L is within
  // (3u + 4u^2) (|x sin a| + |y cos a|) of its exact value, u = 2^-24; an
  // offset between two cells, rounded once more, within 2E + u (offset + 2E).
  // A choice is certain when every comparison it makes has twice that margin.
  const double u = 1.0 / 16777216.0;
  const double largest_terms = std::max(0, ncols - 1) * std::fabs(size * sine) + nrows * std::fabs(size * cosine);
  const double cell_bound = (3.0 * u + 4.0 * u * u) * largest_terms;
  auto offset_bound = [&](double offset) { return 2.0 * cell_bound + u * (offset + 2.0 * cell_bound); };
  const double band = 2.0f * cell_size;

  // Each step moves the march at least one row or column onward, so no start
  // can take more steps than this before it reaches the edge.
  const std::size_t longest = static_cast<std::size_t>(nrows) + static_cast<std::size_t>(ncols) + 1;
  Cells.push_back(Cell{0, 0, 0});
  while (Cells.size() < longest)
  {
    const Cell& here = Cells.back();
    const int step = static_cast<int>(Cells.size());
    const int row1 = here.Row + first.Row, col1 = here.Col + first.Col;
    const int row2 = here.Row + second.Row, col2 = here.Col + second.Col;
    const double offset1 = exact_offset(row1, col1), offset2 = exact_offset(row2, col2);
    const double bound1 = offset_bound(offset1), bound2 = offset_bound(offset2);
    const bool certain = std::fabs(offset1 - band) > 2.0 * bound1 && std::fabs(offset2 - band) > 2.0 * bound2 &&
                         std::fabs(offset1 - offset2) > 2.0 * (bound1 + bound2);
    const QelShadowChoice choice = exact_choice(offset1, offset2, band);
    if (!certain)
      Checked.push_back(CheckedStep{step, choice});
    if (choice == QelShadowChoice::End)
      break;
    const int row = choice == QelShadowChoice::First ? row1 : row2;
    const int col = choice == QelShadowChoice::First ? col1 : col2;
    Cells.push_back(Cell{static_cast<std::ptrdiff_t>(row) * ncols + col, row, col});
  }
  Checked.push_back(CheckedStep{static_cast<int>(longest) + 1, QelShadowChoice::End});

  for (std::size_t k = 0; k < Cells.size(); ++k)
  {
    const std::size_t rows = static_cast<std::size_t>(std::abs(Cells[k].Row));
    const std::size_t cols = static_cast<std::size_t>(std::abs(Cells[k].Col));
    if (rows == FirstAtRowDistance.size())
      FirstAtRowDistance.push_back(static_cast<int>(k));
    if (cols == FirstAtColDistance.size())
      FirstAtColDistance.push_back(static_cast<int>(k));
  }
}
}  // namespace qel_surface
