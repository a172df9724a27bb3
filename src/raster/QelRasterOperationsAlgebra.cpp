// Map algebra and summary values of QelRaster: cell-by-cell arithmetic with a
// second raster or a number, unit conversions, comparisons of two rasters and
// the mean, extremes and per-class statistics of a raster.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"

namespace
{
// A quotient that would put an infinity or not-a-number into a raster.
bool finite_quotient(float numerator, float denominator, float& quotient)
{
  // The quotient is written before it is tested, so the caller may use it only when the return is
  // true: 1 / 0 gives an infinity, 0 / 0 gives not-a-number, and both return false.
  quotient = numerator / denominator;
  return std::isfinite(quotient);
}

// Rasters of different size cannot be combined at all; rasters of the same
// size whose corner, cell size or nodata differ give the warning and a copy.
enum class Match
{
  Same,
  // Rows and columns agree, but the grids still fail does_raster_have_same_dimensions.
  HeaderDiffers
};

// Decides whether two rasters may be combined cell by cell. The warning comes out before the size
// check, so rasters of unequal size give the warning first and then the fatal error that names
// `operation`.
Match match_for_algebra(const QelRaster& a, const QelRaster& b, const std::string& operation)
{
  if (a.does_raster_have_same_dimensions(b))
    return Match::Same;
  qel_warning_stream() << "Warning, these rasters are not the same dimension!" << std::endl;
  QelRaster::check_same_size(operation, a.get_NRows(), a.get_NCols(), b.get_NRows(), b.get_NCols());
  return Match::HeaderDiffers;
}

// Every data cell of `raster` (where `other` is data too, when given) gets
// combine(value[, other value], result); a false return leaves it nodata.
template <typename Combine>
QelRaster combine_cells(const QelRaster& raster, const QelRaster* other, Combine combine)
{
  // Cast to the cells' own type, so that the equality tests below compare float with float.
  const float ndv = static_cast<float>(raster.get_NoDataValue());
  QelRaster result = raster.create_raster_nodata();
  // The TNT array is a view on the cells of `result`, so writing to `out` fills the raster that is
  // returned.
  TNT::Array2D<float> out = result.get_RasterData_shared();
  const TNT::Array2D<float> in = raster.get_RasterData_shared();
  // Without a second raster the first stands in for it: the nodata test below then merely repeats
  // itself, and combine gets the same value twice.
  const TNT::Array2D<float> second = other ? other->get_RasterData_shared() : in;
  for (int row = 0; row < raster.get_NRows(); ++row)
    for (int col = 0; col < raster.get_NCols(); ++col)
    {
      const float value = in[row][col];
      // The other raster's cells are judged against this raster's nodata.
      if (value == ndv || second[row][col] == ndv)
        continue;
      float combined = 0;
      if (combine(value, second[row][col], combined))
        out[row][col] = combined;
    }
  return result;
}

template <typename Combine>
QelRaster combine_rasters(const QelRaster& raster, const QelRaster& other, const std::string& operation,
                          Combine combine)
{
  // With differing headers no arithmetic is done: the result holds the cells of `other`, not those
  // of `raster`.
  if (match_for_algebra(raster, other, operation) == Match::HeaderDiffers)
  {
    // An independent copy: later edits of the result never reach the argument.
    QelRaster copy;
    copy = other;
    return copy;
  }
  return combine_cells(raster, &other, combine);
}

// Adapts a one-value operation to combine_cells by dropping the second value. Capturing `combine`
// by reference holds because combine_cells has finished with the lambda before this function
// returns.
template <typename Combine>
QelRaster combine_with_value(const QelRaster& raster, Combine combine)
{
  return combine_cells(raster, nullptr, [&combine](float value, float, float& out) { return combine(value, out); });
}

// The cells where both rasters hold data, visited in row-major order.
template <typename Visit>
void visit_common_data(const QelRaster& a, const QelRaster& b, Visit visit)
{
  // Each raster is judged by its own nodata value here, unlike in combine_cells.
  const float ndv_a = static_cast<float>(a.get_NoDataValue());
  const float ndv_b = static_cast<float>(b.get_NoDataValue());
  const TNT::Array2D<float> cells_a = a.get_RasterData_shared();
  const TNT::Array2D<float> cells_b = b.get_RasterData_shared();
  // The loop runs over the size of `a` and indexes `b` with the same row and column, so callers
  // must have checked that the sizes agree.
  for (int row = 0; row < a.get_NRows(); ++row)
    for (int col = 0; col < a.get_NCols(); ++col)
      if (cells_a[row][col] != ndv_a && cells_b[row][col] != ndv_b)
        visit(cells_a[row][col], cells_b[row][col]);
}
}  // namespace

// ---------------------------------------------------------------------------
// Two rasters
// ---------------------------------------------------------------------------

QelRaster QelRaster::MapAlgebra_multiply(const QelRaster& other) const
{
  return combine_rasters(*this, other, "MapAlgebra_multiply", [](float a, float b, float& out) {
    out = a * b;
    return true;
  });
}

QelRaster QelRaster::MapAlgebra_divide(const QelRaster& other) const
{
  // A zero divisor is refused before any division. finite_quotient then catches quotients too
  // large for a float, such as 1e30 / 1e-20; in both cases the cell stays nodata.
  return combine_rasters(*this, other, "MapAlgebra_divide",
                         [](float a, float b, float& out) { return b != 0 && finite_quotient(a, b, out); });
}

QelRaster QelRaster::MapAlgebra_add(const QelRaster& other) const
{
  return combine_rasters(*this, other, "MapAlgebra_add", [](float a, float b, float& out) {
    out = a + b;
    return true;
  });
}

QelRaster QelRaster::MapAlgebra_subtract(const QelRaster& other) const
{
  // The argument is taken away from this raster: a cell of 7 here and 2 in `other` gives 5.
  return combine_rasters(*this, other, "MapAlgebra_subtract", [](float a, float b, float& out) {
    out = a - b;
    return true;
  });
}

// ---------------------------------------------------------------------------
// A raster and a number
// ---------------------------------------------------------------------------

QelRaster QelRaster::MapAlgebra_multiply(float value) const
{
  // The number is never tested against nodata, so one that equals the nodata value is still an
  // ordinary factor.
  return combine_with_value(*this, [value](float a, float& out) {
    out = a * value;
    return true;
  });
}

QelRaster QelRaster::MapAlgebra_divide(float value) const
{
  // A `value` of 0 makes no finite quotient, so the whole result is nodata.
  return combine_with_value(*this, [value](float a, float& out) { return finite_quotient(a, value, out); });
}

QelRaster QelRaster::MapAlgebra_add(float value) const
{
  return combine_with_value(*this, [value](float a, float& out) {
    out = a + value;
    return true;
  });
}

QelRaster QelRaster::MapAlgebra_subtract(float value) const
{
  return combine_with_value(*this, [value](float a, float& out) {
    out = a - value;
    return true;
  });
}

// Changes this raster's own cells, where MapAlgebra_multiply leaves them alone and returns a new
// raster.
void QelRaster::raster_multiplier(float factor)
{
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        RasterData[row][col] *= factor;
}

// Works in place like raster_multiplier; MapAlgebra_add is the variant that returns a new raster.
void QelRaster::AdjustElevation(float offset)
{
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        RasterData[row][col] += offset;
}

QelRaster QelRaster::convert_from_feet_to_metres() const
{
  return combine_with_value(*this, [](float a, float& out) {
    // The product is formed in double and rounded to float once, at the end: 1000 becomes about
    // 304.8006.
    out = static_cast<float>(static_cast<double>(a) * 0.3048006096012192);
    return true;
  });
}

QelRaster QelRaster::convert_from_centimetres_to_metres() const
{
  return combine_with_value(*this, [](float a, float& out) {
    out = a / 100.0f;
    return true;
  });
}

// ---------------------------------------------------------------------------
// Comparisons
// ---------------------------------------------------------------------------

float QelRaster::difference_rasters(const QelRaster& other) const
{
  // Unequal sizes are fatal, while equal sizes with differing headers return the nodata value.
  // Callers must tell that value apart from a true mean difference.
  check_same_size("difference_rasters", NRows, NCols, other.NRows, other.NCols);
  if (!does_raster_have_same_dimensions(other))
    return static_cast<float>(NoDataValue);
  float sum = 0;
  std::int64_t count = 0;
  visit_common_data(*this, other, [&](float mine, float theirs) {
    // The sign is other minus this: 10 here and 12 there adds +2.
    sum += theirs - mine;
    ++count;
  });
  // Not-a-number marks matching grids that have no data cell in common. It compares unequal to
  // everything, itself included, so test for it with std::isnan.
  if (count == 0)
    return std::numeric_limits<float>::quiet_NaN();
  return sum / static_cast<float>(count);
}

int QelRaster::find_n_different_pixels(const QelRaster& other) const
{
  check_same_size("find_n_different_pixels", NRows, NCols, other.NRows, other.NCols);
  // Both counts stay 0 when the headers differ, because the cells are then not visited; a return
  // of 0 alone does not show that the grids matched.
  int n_common = 0, n_different = 0;
  if (does_raster_have_same_dimensions(other))
    visit_common_data(*this, other, [&](float mine, float theirs) {
      ++n_common;
      if (mine != theirs)
        ++n_different;
    });
  qel_notice_stream() << "The n different pixels are: " << n_different << " out of " << n_common << std::endl;
  return n_different;
}

int QelRaster::find_n_different_pixels(const QelRaster& other, float tolerance) const
{
  check_same_size("find_n_different_pixels", NRows, NCols, other.NRows, other.NCols);
  int n_different = 0;
  if (does_raster_have_same_dimensions(other))
    visit_common_data(*this, other, [&](float mine, float theirs) {
      // The limit itself still counts as equal: values 0.5 apart under a tolerance of 0.5 are not
      // counted.
      if (std::fabs(mine - theirs) > tolerance)
        ++n_different;
    });
  return n_different;
}

// ---------------------------------------------------------------------------
// Summary values
// ---------------------------------------------------------------------------

float QelRaster::mean_elevation() const
{
  const float ndv = static_cast<float>(NoDataValue);
  float sum = 0;
  std::int64_t count = 0;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
      {
        sum += RasterData[row][col];
        ++count;
      }
  // A raster without data cells has no mean and returns not-a-number.
  if (count == 0)
    return std::numeric_limits<float>::quiet_NaN();
  return sum / static_cast<float>(count);
}

float QelRaster::max_elevation() const
{
  int row = 0, col = 0;
  return max_elevation(row, col);
}

// `row` and `col` are set only once a data cell is found; in a raster of nodata alone they keep
// the caller's values and the return is 0. Among equal maxima the first in row-major order wins,
// as only a strictly higher value replaces it.
float QelRaster::max_elevation(int& row, int& col) const
{
  const float ndv = static_cast<float>(NoDataValue);
  bool found = false;
  // This starting 0 never competes: `found` lets the first data value in whatever its sign, so -5
  // and -2 give -2.
  float highest = 0;
  for (int r = 0; r < NRows; ++r)
    for (int c = 0; c < NCols; ++c)
    {
      const float value = RasterData[r][c];
      // Nodata cells never compete, whatever the nodata value.
      if (value == ndv || (found && !(value > highest)))
        continue;
      found = true;
      highest = value;
      row = r;
      col = c;
    }
  return highest;
}

float QelRaster::min_elevation() const
{
  const float ndv = static_cast<float>(NoDataValue);
  // Also the return value when no data cell lies below it, as in a raster of nodata alone.
  float lowest = 1e13f;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv && RasterData[row][col] < lowest)
        lowest = RasterData[row][col];
  return lowest;
}

// Appends one entry per class to each of the four vectors, in the order of the sorted classes. The
// vectors are not cleared first and the class numbers are not returned, so a caller matches
// entries to classes by position.
void QelRaster::raster_statistics_by_index(const QelIndexRaster& index, std::vector<float>& means,
                                           std::vector<float>& standard_deviations,
                                           std::vector<float>& standard_errors, std::vector<int>& counts) const
{
  check_same_size("raster_statistics_by_index", NRows, NCols, index.get_NRows(), index.get_NCols());
  const float ndv = static_cast<float>(NoDataValue);
  const int index_ndv = index.get_NoDataValue();
  const TNT::Array2D<int> classes_grid = index.get_RasterData_shared();
  std::vector<int> classes;
  std::vector<float> values;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (classes_grid[row][col] != index_ndv)
      {
        classes.push_back(classes_grid[row][col]);
        // Nodata values are kept at this stage, so a class whose cells are all nodata still gets
        // its entry.
        values.push_back(RasterData[row][col]);
      }
  // The sort keeps equal classes in row-major order, so each class's values
  // are summed in that order.
  std::vector<int> sorted_classes;
  std::vector<std::size_t> permutation;
  matlab_int_sort(classes, sorted_classes, permutation);
  std::vector<float> sorted_values;
  // Applies the permutation of the class sort, so that sorted_values[i] belongs to
  // sorted_classes[i].
  matlab_float_reorder(values, permutation, sorted_values);
  qel_notice_stream() << "Now getting stats for values by index" << std::endl;

  // Both branches push to all four vectors, which keeps their entries aligned; a class without
  // data gets nodata statistics and a count of 0.
  auto append_run = [&](const std::vector<float>& data_values) {
    if (data_values.empty())
    {
      means.push_back(ndv);
      standard_deviations.push_back(ndv);
      standard_errors.push_back(ndv);
      counts.push_back(0);
      return;
    }
    const float mean = get_mean(data_values);
    const float deviation = get_standard_deviation(data_values, mean);
    means.push_back(mean);
    standard_deviations.push_back(deviation);
    standard_errors.push_back(get_standard_error(data_values, deviation));
    counts.push_back(static_cast<int>(data_values.size()));
  };

  std::vector<float> run;
  for (std::size_t i = 0; i < sorted_classes.size(); ++i)
  {
    // A change of class closes the finished run before value i is looked at. Sorted classes 1, 2,
    // 2 with values 7, 4, 6 give the runs {7} and {4, 6}, with counts 1 and 2.
    if (i > 0 && sorted_classes[i] != sorted_classes[i - 1])
    {
      append_run(run);
      run.clear();
    }
    if (sorted_values[i] != ndv)
      run.push_back(sorted_values[i]);
  }
  // Without this return, an index raster of nodata alone would add an entry for a class that does
  // not exist.
  if (sorted_classes.empty())
    return;
  qel_notice_stream() << "kicking out output vectors ";
  // The loop closes a run only when the next class begins, so the last one is appended here.
  append_run(run);
  qel_notice_stream() << "...done" << std::endl;
}
