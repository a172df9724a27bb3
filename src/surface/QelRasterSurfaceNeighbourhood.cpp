// Moving-window statistics of QelRaster: local extremes and where they lie,
// local relief, means, standard deviations, the fraction of cells meeting a
// condition, and the relief raster.
//
// A window cell counts when the window mask holds 1 there, it lies in the
// grid and it is not nodata. Extremes run along each mask row with a
// monotone queue and sums with running sums, so the cost per cell grows with
// the window's height only.
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cmath>

#include "toolbox/QelFatal.hpp"
#include "surface/QelRasterSurfaceWindow.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
void print_statistics_banner(const char* title, int nrows, int ncols)
{
  qel_notice_stream() << "\n\t" << title << std::endl;
  qel_notice_stream() << "\t\tDEM size = " << nrows << " x " << ncols << std::endl;
}

// The largest (or smallest) counted value of each window of a row, with the
// row and column where it first lies in row-major order; row -1 when no cell
// counts.
struct RowExtremes
{
  std::vector<float> value;
  std::vector<int> row, col;
};

class WindowExtremes
{
  public:
    WindowExtremes(const TNT::Array2D<float>& values, float ndv, const qel_surface::WindowShape& window)
        : Values(values), Ndv(ndv), Window(window), NCols(values.dim2()), Missing(NCols), RunValue(NCols),
          RunWhere(NCols)
    {
      Result.value.resize(NCols);
      Result.row.resize(NCols);
      Result.col.resize(NCols);
    }

    // Windows clipped to the grid, for every centre of row r0.
    const RowExtremes& for_row(int r0, bool find_maximum)
    {
      std::fill(Result.row.begin(), Result.row.end(), -1);
      const int k = Window.k;
      for (int i = -k; i <= k; ++i)
      {
        const int row = r0 + i, w = Window.half_width[i + k];
        if (w < 0 || row < 0 || row >= Values.dim1())
          continue;
        add_run(row, -w, w, find_maximum);
      }
      return Result;
    }

    // Folds in the run of columns [c0 + lo, c0 + hi] of one row. Rows are
    // folded from north to south and a tie keeps the earlier cell, so the
    // first extreme in row-major order wins.
    void add_run(int row, int lo, int hi, bool find_maximum)
    {
      const float* cells = Values[row];
      for (int col = 0; col < NCols; ++col)
        Missing[col] = cells[col] == Ndv;
      Run.run(cells, Missing, NCols, lo, hi, find_maximum, RunValue.data(), RunWhere.data());
      for (int c0 = 0; c0 < NCols; ++c0)
      {
        if (RunWhere[c0] < 0)
          continue;
        const float candidate = RunValue[c0];
        const bool better = Result.row[c0] < 0 || (find_maximum ? candidate > Result.value[c0]
                                                                 : candidate < Result.value[c0]);
        if (better)
        {
          Result.value[c0] = candidate;
          Result.row[c0] = row;
          Result.col[c0] = RunWhere[c0];
        }
      }
    }

    void clear() { std::fill(Result.row.begin(), Result.row.end(), -1); }
    const RowExtremes& result() const { return Result; }

  private:
    const TNT::Array2D<float>& Values;
    float Ndv;
    qel_surface::WindowShape Window;
    int NCols;
    std::vector<char> Missing;
    std::vector<float> RunValue;
    std::vector<int> RunWhere;
    qel_surface::RowWindowExtreme Run;
    RowExtremes Result;
};

bool meets_condition(float value, int condition, float test_value)
{
  switch (condition)
  {
    case 0: return value == test_value;
    case 1: return value != test_value;
    case 2: return value > test_value;
    case 3: return value >= test_value;
    case 4: return value < test_value;
    case 5: return value <= test_value;
    default: return false;
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// Window preparation
// ---------------------------------------------------------------------------

namespace
{
// Raises a radius below the cell size to it, with the message of every
// neighbourhood operation.
float raised_radius(float window_radius, float res)
{
  if (res > window_radius)
  {
    qel_warning_stream() << "Supplied window radius: " << window_radius << " is less than the data resolution: " << res
                         << ".\nWindow radius has been set to data resolution." << std::endl;
    return res;
  }
  return window_radius;
}

// The window of every moving-window statistic, announced with its title.
qel_surface::WindowShape statistics_window(const QelRaster& raster, float window_radius, int neighbourhood_switch,
                                           const char* title)
{
  window_radius = raised_radius(window_radius, raster.get_DataResolution());
  const qel_surface::WindowShape window =
      qel_surface::window_from_mask(raster.create_mask(window_radius, neighbourhood_switch));
  print_statistics_banner(title, raster.get_NRows(), raster.get_NCols());
  return window;
}

// Visits, row by row with progress, the data cells at least k cells from
// every edge; row_start runs first on each row far enough from the edges.
template <class RowStart, class Cell>
void for_interior_cells(const TNT::Array2D<float>& z, float ndv, int k, RowStart row_start, Cell cell)
{
  const int nrows = z.dim1(), ncols = z.dim2();
  for (int row = 0; row < nrows; ++row)
  {
    qel_surface::print_row_progress(row, nrows);
    if (row < k || row >= nrows - k)
      continue;
    row_start(row);
    for (int col = k; col < ncols - k; ++col)
      if (z[row][col] != ndv)
        cell(row, col);
  }
}
}  // namespace

QelRaster QelRaster::neighbourhood_statistics_local_min_max(float window_radius, int neighbourhood_switch,
                                                            bool find_maximum) const
{
  const qel_surface::WindowShape window =
      statistics_window(*this, window_radius, neighbourhood_switch, "Running neighbourhood statistics...");

  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> extreme(NRows, NCols, ndv);
  WindowExtremes extremes(RasterData, ndv, window);
  for (int row = 0; row < NRows; ++row)
  {
    qel_surface::print_row_progress(row, NRows);
    const RowExtremes& found = extremes.for_row(row, find_maximum);
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        extreme[row][col] = found.value[col];  // the cell itself always counts
  }
  return raster_with_grid(extreme);
}

QelRaster QelRaster::neighbourhood_statistics_local_min_max_location(const TNT::Array2D<float>& values,
                                                                     float window_radius, int neighbourhood_switch,
                                                                     bool find_maximum) const
{
  if (values.dim1() != NRows || values.dim2() != NCols)
    qel_fatal("QelRaster::neighbourhood_statistics_local_min_max_location: the grid of values is " +
              std::to_string(values.dim1()) + " x " + std::to_string(values.dim2()) + ", the raster " +
              std::to_string(NRows) + " x " + std::to_string(NCols));
  const qel_surface::WindowShape window =
      statistics_window(*this, window_radius, neighbourhood_switch, "Running neighbourhood statistics...");

  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> located(NRows, NCols, ndv);
  WindowExtremes extremes(values, ndv, window);
  for (int row = 0; row < NRows; ++row)
  {
    qel_surface::print_row_progress(row, NRows);
    const RowExtremes& found = extremes.for_row(row, find_maximum);
    for (int col = 0; col < NCols; ++col)
      // A window with no counted value has no extreme to place.
      if (RasterData[row][col] != ndv && found.row[col] >= 0)
        located[found.row[col]][found.col[col]] = found.value[col];
  }
  return raster_with_grid(located);
}

QelRaster QelRaster::neighbourhood_statistics_local_relief(float window_radius, int neighbourhood_switch) const
{
  const qel_surface::WindowShape window =
      statistics_window(*this, window_radius, neighbourhood_switch, "Running neighbourhood statistics...");

  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> relief(NRows, NCols, ndv);
  WindowExtremes highest(RasterData, ndv, window), lowest(RasterData, ndv, window);
  const RowExtremes* top = nullptr;
  const RowExtremes* bottom = nullptr;
  for_interior_cells(
      RasterData, ndv, window.k,
      [&](int row) {
        top = &highest.for_row(row, true);
        bottom = &lowest.for_row(row, false);
      },
      [&](int row, int col) { relief[row][col] = top->value[col] - bottom->value[col]; });
  return raster_with_grid(relief);
}

namespace
{
// A reference elevation taken out of window sums keeps their squares small.
float reference_elevation(const TNT::Array2D<float>& z, float ndv)
{
  for (int row = 0; row < z.dim1(); ++row)
    for (int col = 0; col < z.dim2(); ++col)
      if (z[row][col] != ndv)
        return z[row][col];
  return 0.0f;
}
}  // namespace

QelRaster QelRaster::neighbourhood_statistics_spatial_average(float window_radius, int neighbourhood_switch) const
{
  const qel_surface::WindowShape window =
      statistics_window(*this, window_radius, neighbourhood_switch, "Running neighbourhood statistics...");

  const float ndv = static_cast<float>(NoDataValue);
  const float reference = reference_elevation(RasterData, ndv);
  TNT::Array2D<float> mean(NRows, NCols, ndv);
  qel_surface::WindowFieldSums sums(window, NRows, NCols, 2);
  const auto fill = [&](int row, int field, double* out) {
    for (int col = 0; col < NCols; ++col)
    {
      const float z = RasterData[row][col];
      out[col] = z == ndv ? 0.0 : (field == 0 ? 1.0 : static_cast<double>(z) - reference);
    }
  };
  const std::vector<std::vector<double>>* row_sums = nullptr;
  for_interior_cells(
      RasterData, ndv, window.k, [&](int row) { row_sums = &sums.sums_for_row(row, fill); },
      [&](int row, int col) {
        const std::vector<std::vector<double>>& s = *row_sums;
        mean[row][col] = static_cast<float>(reference + s[1][col] / s[0][col]);
      });
  return raster_with_grid(mean);
}

std::vector<QelRaster> QelRaster::neighbourhood_statistics_spatial_average_and_SD(float window_radius,
                                                                                  int neighbourhood_switch) const
{
  const qel_surface::WindowShape window =
      statistics_window(*this, window_radius, neighbourhood_switch, "Running spatial statistics module...");

  const float ndv = static_cast<float>(NoDataValue);
  const float reference = reference_elevation(RasterData, ndv);
  TNT::Array2D<float> mean(NRows, NCols, ndv), deviation(NRows, NCols, ndv);
  qel_surface::WindowFieldSums sums(window, NRows, NCols, 3);
  // Values relative to a reference elevation keep the squares small.
  const auto fill = [&](int row, int field, double* out) {
    for (int col = 0; col < NCols; ++col)
    {
      const float z = RasterData[row][col];
      const double y = static_cast<double>(z) - reference;
      out[col] = z == ndv ? 0.0 : (field == 0 ? 1.0 : (field == 1 ? y : y * y));
    }
  };
  const std::vector<std::vector<double>>* row_sums = nullptr;
  for_interior_cells(
      RasterData, ndv, window.k, [&](int row) { row_sums = &sums.sums_for_row(row, fill); },
      [&](int row, int col) {
        const std::vector<std::vector<double>>& s = *row_sums;
        const double n = s[0][col];
        const double mean_offset = s[1][col] / n;
        // Population deviation: divided by the count.
        const double variance = std::max(0.0, s[2][col] / n - mean_offset * mean_offset);
        mean[row][col] = static_cast<float>(reference + mean_offset);
        deviation[row][col] = static_cast<float>(std::sqrt(variance));
      });
  return qel_raster_vector(raster_with_grid(mean), raster_with_grid(deviation));
}

QelRaster QelRaster::neighbourhood_statistics_fraction_condition(float window_radius, int neighbourhood_switch,
                                                                 int condition_switch, float test_value) const
{
  const qel_surface::WindowShape window =
      statistics_window(*this, window_radius, neighbourhood_switch, "Running neighbourhood statistics...");

  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> fraction(NRows, NCols, ndv);
  qel_surface::WindowFieldSums sums(window, NRows, NCols, 2);
  const auto fill = [&](int row, int field, double* out) {
    for (int col = 0; col < NCols; ++col)
    {
      const float z = RasterData[row][col];
      out[col] = z == ndv ? 0.0 : (field == 0 ? 1.0 : (meets_condition(z, condition_switch, test_value) ? 1.0 : 0.0));
    }
  };
  const std::vector<std::vector<double>>* row_sums = nullptr;
  for_interior_cells(
      RasterData, ndv, window.k, [&](int row) { row_sums = &sums.sums_for_row(row, fill); },
      [&](int row, int col) {
        const std::vector<std::vector<double>>& s = *row_sums;
        fraction[row][col] = static_cast<float>(s[1][col] / s[0][col]);
      });
  return raster_with_grid(fraction);
}

// ---------------------------------------------------------------------------
// Relief
// ---------------------------------------------------------------------------

QelRaster QelRaster::calculate_relief(float window_size, int kernel_type) const
{
  int d = static_cast<int>((window_size / DataResolution) * 0.5f - 1.0f);
  float distance_size = window_size;
  if (d <= 0)
  {
    d = 1;
    distance_size = 2.5f;
  }
  d = std::min(d, std::max(NRows, NCols));
  const float ndv = static_cast<float>(NoDataValue);
  const float half_size = 0.5f * distance_size;
  // With kernel 1 a cell at offset (i, j) takes part when (i^2 + j^2) res
  // exceeds half the size: on each row, the cells beyond an inner run.
  const auto takes_part = [&](int i, int j) {
    return kernel_type != 1 || static_cast<double>(i * i + j * j) * DataResolution > half_size;
  };

  TNT::Array2D<float> relief(NRows, NCols, 0.0f);
  qel_surface::WindowShape whole;
  whole.k = 0;
  whole.half_width = {0};
  WindowExtremes highest(RasterData, ndv, whole), lowest(RasterData, ndv, whole);
  for (int row = 0; row < NRows; ++row)
  {
    // The cell itself always counts.
    highest.clear();
    lowest.clear();
    highest.add_run(row, 0, 0, true);
    lowest.add_run(row, 0, 0, false);
    for (int i = -d; i <= d; ++i)
    {
      const int other = row + i;
      if (other < 0 || other >= NRows)
        continue;
      int inner = -1;  // the run |j| <= inner is left out
      while (inner < d && !takes_part(i, inner + 1))
        ++inner;
      if (inner >= d)
        continue;
      if (inner < 0)
      {
        highest.add_run(other, -d, d, true);
        lowest.add_run(other, -d, d, false);
      }
      else
      {
        highest.add_run(other, -d, -inner - 1, true);
        highest.add_run(other, inner + 1, d, true);
        lowest.add_run(other, -d, -inner - 1, false);
        lowest.add_run(other, inner + 1, d, false);
      }
    }
    const RowExtremes& top = highest.result();
    const RowExtremes& bottom = lowest.result();
    for (int col = 0; col < NCols; ++col)
      relief[row][col] = RasterData[row][col] == ndv ? ndv : top.value[col] - bottom.value[col];
  }
  return raster_with_grid(relief);
}

float QelRaster::mean_relief(float window_size) const
{
  const QelRaster relief = calculate_relief(window_size, 1);
  const float ndv = static_cast<float>(NoDataValue);
  double sum = 0.0;
  long long count = 0;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (relief.get_data_element(row, col) != ndv)
      {
        sum += relief.get_data_element(row, col);
        ++count;
      }
  // No data cell: no mean (nodata rather than 0 / 0).
  return count > 0 ? static_cast<float>(sum / count) : ndv;
}
