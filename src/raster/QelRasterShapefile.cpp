// Shapefile rasterisation of QelRaster: the points of a point shapefile, or
// the lines of a polyline shapefile sampled one cell size apart, burnt into an
// integer raster on this raster's grid.
//
// Every point and sample finds its cell by the library's one point-to-cell
// rule (qel_cell_of_point), so a sample on a vertical cell boundary belongs
// to the cell east of it, like every other lookup of the library.
#include "raster/QelIndexRaster.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Above this many steps a 32-bit fraction u / g no longer advances one
// sample per step (its spacing near 1 is 2^-24), so samples would repeat and
// leave gaps wider than a cell.
const double kMaxFloatFractionSteps = 16777216.0;  // 2^24
// The sample counter is a 64-bit integer.
const double kMaxSteps = 4611686018427387904.0;  // 2^62

// The samples of the segment from (x0, y0) to (x1, y1): sample u, for
// u = 0 ... floor(g), lies the fraction u / g of the way along it, where
// g = length / cell size is the segment's step count, so samples lie one
// cell size apart from the first vertex.
class SegmentSamples
{
  public:
    SegmentSamples(double x0, double y0, double x1, double y1, float cellsize)
      : X0(x0), Y0(y0), DX(x1 - x0), DY(y1 - y0)
    {
      const double length = std::sqrt(DX * DX + DY * DY);
      Steps = static_cast<float>(length) / cellsize;
      Usable = Steps >= 0.0f && static_cast<double>(Steps) <= kMaxSteps;
      if (Usable)
        Last = static_cast<std::int64_t>(std::floor(static_cast<double>(Steps)));
      FloatFraction = static_cast<double>(Steps) <= kMaxFloatFractionSteps;
    }

    // False when the step count is not a number, infinite or beyond the counter.
    bool usable() const { return Usable; }
    std::int64_t last() const { return Last; }

    void at(std::int64_t u, double& x, double& y) const
    {
      const double f = fraction(u);
      x = X0 + f * DX;
      y = Y0 + f * DY;
    }

  private:
    double fraction(std::int64_t u) const
    {
      // The first sample is the first vertex, also for a segment of zero
      // length, whose step count of zero leaves u / g undefined.
      if (u == 0)
        return 0.0;
      if (FloatFraction)
        return static_cast<float>(u) / Steps;
      return static_cast<double>(u) / static_cast<double>(Steps);
    }

    double X0;
    double Y0;
    double DX;
    double DY;
    float Steps = 0;
    bool Usable = false;
    bool FloatFraction = true;
    std::int64_t Last = -1;
};

// The first u in [lo, hi] at which `reached` holds, or hi + 1 when it holds
// nowhere; `reached` must be false up to some u and true from there on.
template <typename Predicate>
std::int64_t first_reached(std::int64_t lo, std::int64_t hi, Predicate reached)
{
  while (lo <= hi)
  {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (reached(mid))
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return lo;
}

// The run [first, last] of samples whose index along one axis lies in
// 0 ... n - 1. The index is monotone in u (each rounding step on the way from
// u to the index is), so the run is contiguous and two searches find it.
template <typename Index>
void run_inside(std::int64_t last_sample, int n, Index index, std::int64_t& first, std::int64_t& last)
{
  if (index(0) <= index(last_sample))
  {
    first = first_reached(0, last_sample, [&](std::int64_t u) { return index(u) >= 0; });
    last = first_reached(0, last_sample, [&](std::int64_t u) { return index(u) >= n; }) - 1;
  }
  else
  {
    first = first_reached(0, last_sample, [&](std::int64_t u) { return index(u) < n; });
    last = first_reached(0, last_sample, [&](std::int64_t u) { return index(u) < 0; }) - 1;
  }
}

// Below this many samples a segment is stepped whole: the searches would cost more.
const std::int64_t kStepWholeSegment = 64;

// Marks the cells of the samples of one segment that lie in the grid.
// Samples off the grid are never visited, so a long segment that only
// touches the grid costs the searches plus the samples inside.
void mark_segment(const QelGridHeader& grid, const SegmentSamples& samples, TNT::Array2D<int>& marks)
{
  std::int64_t first = 0;
  std::int64_t last = samples.last();
  if (last >= kStepWholeSegment)
  {
    auto cell_of_sample = [&](std::int64_t u, int& row, int& col) {
      double x = 0;
      double y = 0;
      samples.at(u, x, y);
      grid.cell_of_point(x, y, row, col);
    };
    auto row_of = [&](std::int64_t u) {
      int row = 0;
      int col = 0;
      cell_of_sample(u, row, col);
      return row;
    };
    auto col_of = [&](std::int64_t u) {
      int row = 0;
      int col = 0;
      cell_of_sample(u, row, col);
      return col;
    };
    std::int64_t row_first = 0;
    std::int64_t row_last = 0;
    std::int64_t col_first = 0;
    std::int64_t col_last = 0;
    run_inside(last, grid.NRows, row_of, row_first, row_last);
    run_inside(last, grid.NCols, col_of, col_first, col_last);
    first = std::max(row_first, col_first);
    last = std::min(row_last, col_last);
  }
  for (std::int64_t u = first; u <= last; ++u)
  {
    double x = 0;
    double y = 0;
    samples.at(u, x, y);
    int row = 0;
    int col = 0;
    if (grid.cell_of_point(x, y, row, col))
      marks[row][col] = 1;
  }
}
}  // namespace

QelIndexRaster QelRaster::PointShapefileToRaster(std::string file_name) const
{
  const PointData points = LoadShapefile(file_name);

  QelIndexRaster result(grid_header(), NoDataValue);
  TNT::Array2D<int> marks = result.get_RasterData_shared();
  const QelGridHeader& grid = grid_header();

  std::size_t outside = 0;
  for (std::size_t i = 0; i < points.X.size(); ++i)
  {
    int row = 0;
    int col = 0;
    if (grid.cell_of_point(points.X[i], points.Y[i], row, col))
      marks[row][col] = 1;
    else
      ++outside;
  }
  if (outside > 0)
    qel_warning_stream().counting(static_cast<long long>(outside))
        << "Warning, " << outside << " of the " << points.X.size() << " points of " << file_name
        << " lie outside the raster and were not marked" << std::endl;
  return result;
}

QelIndexRaster QelRaster::PolylineShapefileToRaster(std::string file_name) const
{
  const std::vector<PointData> lines = LoadPolyline(file_name);

  QelIndexRaster result(grid_header(), NoDataValue);
  TNT::Array2D<int> marks = result.get_RasterData_shared();
  const QelGridHeader& grid = grid_header();

  std::size_t outside_vertices = 0;
  std::size_t unsampled_segments = 0;
  for (const PointData& line : lines)
  {
    const std::size_t n_vertices = line.X.size();
    if (n_vertices < 2)
      continue;
    for (std::size_t k = 0; k < n_vertices; ++k)
    {
      int row = 0;
      int col = 0;
      if (!grid.cell_of_point(line.X[k], line.Y[k], row, col))
        ++outside_vertices;
    }
    for (std::size_t k = 0; k + 1 < n_vertices; ++k)
    {
      const SegmentSamples samples(line.X[k], line.Y[k], line.X[k + 1], line.Y[k + 1], DataResolution);
      if (samples.usable())
        mark_segment(grid, samples, marks);
      else
        ++unsampled_segments;
    }
  }
  if (outside_vertices > 0)
    qel_warning_stream().counting(static_cast<long long>(outside_vertices))
        << "Warning, " << outside_vertices << " vertices of the polylines of " << file_name
        << " lie outside the raster; the parts of the lines outside it were not marked" << std::endl;
  if (unsampled_segments > 0)
    qel_warning_stream().counting(static_cast<long long>(unsampled_segments))
        << "Warning, " << unsampled_segments << " segments of the polylines of " << file_name
        << " are too long to sample one cell at a time and were not marked" << std::endl;
  return result;
}
