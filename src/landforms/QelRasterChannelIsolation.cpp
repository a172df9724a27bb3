// Thresholds from the distribution of a raster's values, compared with a
// standard normal distribution in a quantile-quantile analysis: channel
// isolation with one threshold for the grid or one per cell from a moving
// window, and the floodplain thresholds and patches.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The number of quantiles of every q-q analysis here (fewer in a window
// that holds fewer values).
constexpr int QuantileCount = 10000;
// The value get_percentile gives for an empty list.
constexpr float EmptyPercentile = -9999.0f;

// ---------------------------------------------------------------------------
// The q-q table
// ---------------------------------------------------------------------------

// Whether a file can be created at `path`: its directory exists and can be
// written, and the path is not itself a directory.
bool can_create_file(const std::string& path)
{
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    return false;
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  return access(directory.c_str(), W_OK | X_OK) == 0;
}

// "normal_variate value", then "variate quantile line" per quantile in the
// stream's default format. `open_failure` is the message printed when the
// file cannot be created.
void write_qq_table(const std::string& path, const std::vector<float>& variates, const std::vector<float>& quantiles,
                    const std::vector<float>& line_values, const std::string& open_failure)
{
  if (!can_create_file(path))
    qel_fatal(open_failure);
  QelOutputFile file(path);
  std::ostream& out = file.stream();
  out << "normal_variate value\n";
  for (std::size_t i = 0; i < variates.size(); ++i)
    out << variates[i] << " " << quantiles[i] << " " << line_values[i] << "\n";
  file.commit();
}

// Data values (not NoDataValue, compared as floats) in row-major order.
std::vector<float> data_values(const TNT::Array2D<float>& grid, float ndv)
{
  std::vector<float> values;
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
      if (grid[row][col] != ndv)
        values.push_back(grid[row][col]);
  return values;
}

// ---------------------------------------------------------------------------
// The q-q break, quantile by quantile
// ---------------------------------------------------------------------------
//
// The moving window needs only a few quantiles of each window: those at the
// quartiles that fix the normal line and the upper ones the break search
// reads. These functions give single quantiles with exactly the arithmetic
// of quantile_quantile_analysis and get_percentile, so a window's threshold
// is the one the full analysis of that window would give.

// get_percentile of a list read through `at`.
template <typename At>
float percentile_of(At& at, std::size_t n, float percentile)
{
  if (n == 0)
    return EmptyPercentile;
  const float rank = (percentile * static_cast<float>(n - 1)) / 100.0f;
  if (rank >= static_cast<float>(n - 1))
    return at(n - 1);
  if (rank < 0.0f)
    return at(0);
  // rank is 0 or more here, so truncation is the floor.
  const std::size_t i = static_cast<std::size_t>(rank);
  if (i >= n - 1)
    return at(n - 1);
  return at(i) + (rank - static_cast<float>(i)) * (at(i + 1) - at(i));
}

// Probability of quantile i of n.
float quantile_probability(std::size_t i, std::size_t n)
{
  return static_cast<float>((i + 1.0) / (static_cast<double>(n) + 1.0));
}

// The first quantile whose variate is 0 or more (n when there is none). The
// variates ascend with the probability and are negative below the median
// probability, so the quantiles from there on are the upper ones.
template <typename Variate>
std::size_t first_upper_quantile(std::size_t n, Variate& variate)
{
  std::size_t i = n / 2 > 2 ? n / 2 - 2 : 0;
  while (i < n && variate(i) < 0.0f)
    ++i;
  return i;
}

// The probabilities and standard normal variates of n quantiles, computed
// when first asked.
class NormalVariates
{
  public:
    explicit NormalVariates(std::size_t n) : Count(n), Probabilities(n, 0.0f), Values(n, 0.0f), Known(n, 0) {}
    std::size_t size() const { return Count; }
    std::size_t first_upper()
    {
      if (FirstUpper == NotFound)
        FirstUpper = first_upper_quantile(Count, *this);
      return FirstUpper;
    }
    float probability(std::size_t i)
    {
      know(i);
      return Probabilities[i];
    }
    float operator()(std::size_t i)
    {
      know(i);
      return Values[i];
    }

  private:
    void know(std::size_t i)
    {
      if (Known[i])
        return;
      const float p = quantile_probability(i, Count);
      Probabilities[i] = p;
      Values[i] = static_cast<float>(std::sqrt(2.0) * inverfc(1.0f - (2.0f * p - 1.0f)));
      Known[i] = 1;
    }

    static constexpr std::size_t NotFound = static_cast<std::size_t>(-1);
    std::size_t Count;
    std::size_t FirstUpper = NotFound;
    std::vector<float> Probabilities;
    std::vector<float> Values;
    std::vector<std::uint8_t> Known;
};

// Where the quantiles of one variate table fall among n sorted values, as
// get_percentile places a percentile: between the value at Low and the one
// at High, at Fraction of the way. A quantile that get_percentile reads off
// one value has High = Low and Fraction 0, which gives that value exactly
// as long as it is finite; the moving window asks only for windows whose
// mean and standard deviation are finite, and so all their values. Kept for
// the last n asked for, since neighbouring windows mostly hold the same
// number of values.
class QuantilePositions
{
  public:
    void prepare(NormalVariates& variates, std::size_t n_values)
    {
      if (&variates == Variates && n_values == NValues)
        return;
      Variates = &variates;
      NValues = n_values;
      // A new generation makes every place unknown without touching them.
      if (Places.size() != variates.size() || ++Generation == 0)
      {
        Places.assign(variates.size(), Place{0, 0, 0.0f, 0});
        Generation = 1;
      }
    }

    template <typename SortedAt>
    float quantile(std::size_t i, SortedAt& sorted_at)
    {
      if (NValues == 0)
        return EmptyPercentile;
      Place& place = Places[i];
      if (place.Generation != Generation)
        place = place_of(i);
      const float low = sorted_at(place.Low);
      return low + place.Fraction * (sorted_at(place.High) - low);
    }

  private:
    struct Place
    {
        std::uint32_t Low, High;
        float Fraction;
        std::uint32_t Generation;
    };

    Place place_of(std::size_t i) const
    {
      const std::size_t last = NValues - 1;
      const float rank = (100.0f * Variates->probability(i) * static_cast<float>(last)) / 100.0f;
      std::size_t low = 0;
      if (rank >= static_cast<float>(last))
        low = last;
      else if (rank >= 0.0f)
      {
        // rank is 0 or more here, so truncation is the floor.
        low = static_cast<std::size_t>(rank);
        if (low < last)
          return Place{static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low + 1),
                       rank - static_cast<float>(low), Generation};
        low = last;
      }
      return Place{static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low), 0.0f, Generation};
    }

    NormalVariates* Variates = nullptr;
    std::size_t NValues = 0;
    std::uint32_t Generation = 0;
    std::vector<Place> Places;
};

// Variates by quantile count; windows share a few counts (all full windows
// the largest), so the tables are kept, up to a bound on their number.
class VariateCache
{
  public:
    NormalVariates& table(std::size_t n)
    {
      auto found = Tables.find(n);
      if (found != Tables.end())
        return found->second;
      if (Tables.size() >= MaximumTables)
      {
        Tables.clear();
        Positions = QuantilePositions();
      }
      return Tables.emplace(n, NormalVariates(n)).first->second;
    }
    QuantilePositions Positions;

  private:
    static constexpr std::size_t MaximumTables = 64;
    std::unordered_map<std::size_t, NormalVariates> Tables;
};

// The break index of a q-q analysis: among the quantiles with a variate of 0
// or more (from `first_upper` on), the first index of the last run in which
// 0.99 x quantile lies above the line through the quartiles; 0 when no such
// quantile deviates. The last run is found by walking down from the top.
template <typename Quantile, typename Line>
std::size_t qq_break_index(std::size_t first_upper, std::size_t n, Quantile& quantile, Line& line)
{
  auto deviates = [&](std::size_t i) { return 0.99f * quantile(i) > line(i); };
  std::size_t i = n;
  while (i > first_upper && !deviates(i - 1))
    --i;
  if (i == first_upper)
    return 0;
  std::size_t run_start = i - 1;
  while (run_start > first_upper && deviates(run_start - 1))
    --run_start;
  return run_start;
}

// The q-q threshold of sorted values read through `sorted_at` (n of them):
// standard deviation x the variate at the break + mean.
template <typename SortedAt>
float qq_threshold(const SortedAt& sorted_at, std::size_t n, float mean, float standard_deviation,
                   VariateCache& cache)
{
  const std::size_t n_quantiles = std::min<std::size_t>(n, QuantileCount);
  NormalVariates& variate = cache.table(n_quantiles);
  QuantilePositions& positions = cache.Positions;
  positions.prepare(variate, n);
  auto quantile = [&](std::size_t i) { return positions.quantile(i, sorted_at); };
  const float z_lower = percentile_of(variate, n_quantiles, 25.0f);
  const float z_upper = percentile_of(variate, n_quantiles, 75.0f);
  const float q_lower = percentile_of(quantile, n_quantiles, 25.0f);
  const float q_upper = percentile_of(quantile, n_quantiles, 75.0f);
  const float slope = (q_upper - q_lower) / (z_upper - z_lower);
  const float intercept = (q_lower + q_upper) / 2.0f - slope * (z_lower + z_upper) / 2.0f;
  const bool has_line = std::isfinite(slope);
  auto line = [&](std::size_t i) { return has_line ? slope * variate(i) + intercept : EmptyPercentile; };
  const std::size_t b = qq_break_index(variate.first_upper(), n_quantiles, quantile, line);
  return standard_deviation * variate(b) + mean;
}

// ---------------------------------------------------------------------------
// Moving windows
// ---------------------------------------------------------------------------
//
// The window of cell (r, c) holds the data values of rows r - w ... r + w - 1
// and columns c - w ... c + w - 1 inside the grid, collected row by row.

int window_first(int centre, int w) { return std::max(centre - w, 0); }
int window_last(int centre, int w, int size) { return std::min(centre + w - 1, size - 1); }

// Mean and population standard deviation of every window, summed in float
// in the collection order, as get_mean and get_standard_deviation sum a
// collected window. A block of neighbouring cells in a row is summed at once,
// each cell in its own accumulator: the accumulators are independent, so the
// sums are the sequential ones and the block only lets them run side by side.
class WindowMoments
{
  public:
    static constexpr int Lanes = 32;

    WindowMoments(const TNT::Array2D<float>& grid, float ndv, int w)
        : NRows(grid.dim1()), NCols(grid.dim2()), W(w), Stride(static_cast<std::size_t>(grid.dim2()) + 2 * w + Lanes)
    {
      // Each row padded by w cells on the left and w + Lanes on the right.
      // Cells outside the grid and nodata cells hold 0 with mask 0: adding
      // 0 leaves a sum exactly as it was, and a masked deviation is 0.
      const std::size_t size = static_cast<std::size_t>(NRows) * Stride;
      Values.assign(size, 0.0f);
      Mask.assign(size, 0.0f);
      // Data cells in the rows above and the columns to the left, for counts.
      DataBefore.assign(static_cast<std::size_t>(NRows + 1) * (NCols + 1), 0);
      for (int row = 0; row < NRows; ++row)
        for (int col = 0; col < NCols; ++col)
        {
          const bool data = grid[row][col] != ndv;
          if (data)
          {
            Values[index(row, col + W)] = grid[row][col];
            Mask[index(row, col + W)] = 1.0f;
          }
          DataBefore[corner(row + 1, col + 1)] = DataBefore[corner(row, col + 1)] + DataBefore[corner(row + 1, col)] -
                                                 DataBefore[corner(row, col)] + (data ? 1 : 0);
        }
    }

    // Number of data values in the window of (row, col).
    std::int64_t count(int row, int col) const
    {
      const int r0 = window_first(row, W), r1 = window_last(row, W, NRows) + 1;
      const int c0 = window_first(col, W), c1 = window_last(col, W, NCols) + 1;
      if (r1 <= r0 || c1 <= c0)
        return 0;
      return DataBefore[corner(r1, c1)] - DataBefore[corner(r0, c1)] - DataBefore[corner(r1, c0)] +
             DataBefore[corner(r0, c0)];
    }

    // Mean and standard deviation of the windows of the cells
    // (row, first_col ... first_col + Lanes - 1).
    void block(int row, int first_col, float mean[Lanes], float sd[Lanes]) const
    {
      float sum[Lanes] = {};
      float squares[Lanes] = {};
      float n[Lanes];
      for (int k = 0; k < Lanes; ++k)
        n[k] = static_cast<float>(count(row, first_col + k));
      const int first_row = window_first(row, W);
      const int last_row = window_last(row, W, NRows);
      const int span = 2 * W;
      for (int r = first_row; r <= last_row; ++r)
      {
        const float* values = &Values[index(r, first_col)];
        for (int j = 0; j < span; ++j)
          for (int k = 0; k < Lanes; ++k)
            sum[k] += values[j + k];
      }
      for (int k = 0; k < Lanes; ++k)
        mean[k] = sum[k] / n[k];
      for (int r = first_row; r <= last_row; ++r)
      {
        const float* values = &Values[index(r, first_col)];
        const float* mask = &Mask[index(r, first_col)];
        for (int j = 0; j < span; ++j)
          for (int k = 0; k < Lanes; ++k)
          {
            // (value - mean) x 1 is the deviation itself; x 0 gives 0. A
            // mean that is not finite makes every real deviation's square
            // not a number too, so the masked terms change nothing then.
            const float deviation = (values[j + k] - mean[k]) * mask[j + k];
            squares[k] += deviation * deviation;
          }
      }
      for (int k = 0; k < Lanes; ++k)
        sd[k] = std::sqrt(squares[k] / n[k]);
    }

  private:
    std::size_t index(int row, int padded_col) const
    {
      return static_cast<std::size_t>(row) * Stride + static_cast<std::size_t>(padded_col);
    }
    std::size_t corner(int row, int col) const
    {
      return static_cast<std::size_t>(row) * static_cast<std::size_t>(NCols + 1) + static_cast<std::size_t>(col);
    }

    int NRows, NCols, W;
    std::size_t Stride;
    std::vector<float> Values;
    std::vector<float> Mask;
    std::vector<std::int64_t> DataBefore;
};

// The first position at or after `from` whose value is not below `value`.
// The values asked for in turn ascend, so each scan goes on where the last
// one ended, and one step of the window scans it once. The scan
// counts a block of values at a time (in sorted values those below `value`
// are a prefix), which compiles to vector compares.
std::size_t scan_to(const std::vector<float>& sorted, std::size_t from, float value)
{
  constexpr std::size_t Block = 64;
  const float* data = sorted.data();
  const std::size_t n = sorted.size();
  while (from + Block <= n)
  {
    int below = 0;
    for (std::size_t k = 0; k < Block; ++k)
      below += data[from + k] < value ? 1 : 0;
    if (below < static_cast<int>(Block))
      return from + static_cast<std::size_t>(below);
    from += Block;
  }
  while (from < n && data[from] < value)
    ++from;
  return from;
}

// The values of the current window in ascending order, kept up to date as
// the window moves: every column's values in the window's rows are kept
// sorted and updated from row to row, and a step along a row removes the
// column that leaves and merges in the column that enters, in one pass that
// copies the runs between those changes. Values that are not numbers are
// left out: a window holding one has a mean that is not a number, and with
// it the threshold, so its order is never needed.
class SortedWindow
{
  public:
    SortedWindow(const TNT::Array2D<float>& grid, float ndv, int w)
        : Grid(grid), NoData(ndv), W(w), Columns(static_cast<std::size_t>(grid.dim2()))
    {
    }

    // The window of (row, col), built from the sorted columns.
    void reset(int row, int col)
    {
      set_row(row);
      Col = col;
      Sorted.clear();
      for (int c = window_first(col, W); c <= window_last(col, W, Grid.dim2()); ++c)
        Sorted.insert(Sorted.end(), Columns[c].begin(), Columns[c].end());
      std::sort(Sorted.begin(), Sorted.end());
    }

    // Moves the window along its row to `col` (to the east).
    void move_to(int col)
    {
      // Far moves are cheaper rebuilt than stepped.
      if (col - Col > 16)
      {
        reset(Row, col);
        return;
      }
      while (Col < col)
        step_east();
    }

    std::size_t size() const { return Sorted.size(); }
    float operator()(std::size_t i) const { return Sorted[i]; }

  private:
    bool usable(float value) const { return value != NoData && !std::isnan(value); }

    // Brings every column to the window rows of `row`: one step down
    // removes the row leaving at the top and adds the row entering below.
    void set_row(int row)
    {
      if (ColumnsReady && row == Row + 1)
      {
        for (int c = 0; c < Grid.dim2(); ++c)
        {
          std::vector<float>& column = Columns[c];
          const int leaving = row - 1 - W;
          const int entering = row + W - 1;
          if (leaving >= 0 && usable(Grid[leaving][c]))
            column.erase(std::lower_bound(column.begin(), column.end(), Grid[leaving][c]));
          if (entering < Grid.dim1() && usable(Grid[entering][c]))
            column.insert(std::upper_bound(column.begin(), column.end(), Grid[entering][c]), Grid[entering][c]);
        }
      }
      else if (!ColumnsReady || row != Row)
      {
        for (int c = 0; c < Grid.dim2(); ++c)
        {
          std::vector<float>& column = Columns[c];
          column.clear();
          for (int r = window_first(row, W); r <= window_last(row, W, Grid.dim1()); ++r)
            if (usable(Grid[r][c]))
              column.push_back(Grid[r][c]);
          std::sort(column.begin(), column.end());
        }
      }
      ColumnsReady = true;
      Row = row;
    }

    void step_east()
    {
      static const std::vector<float> NoColumn;
      const int leaving_col = Col - W;
      const int entering_col = Col + W;
      const std::vector<float>& leaving = leaving_col >= 0 ? Columns[leaving_col] : NoColumn;
      const std::vector<float>& entering = entering_col < Grid.dim2() ? Columns[entering_col] : NoColumn;
      ++Col;
      if (leaving.empty() && entering.empty())
        return;
      // One pass in value order: copy the run up to the next change, then
      // put an entering value in, or leave out one copy of a leaving value.
      Merged.resize(Sorted.size() - leaving.size() + entering.size());
      const float* source = Sorted.data();
      float* target = Merged.data();
      std::size_t read = 0, removed = 0, inserted = 0;
      auto copy_up_to = [&](std::size_t end) {
        std::copy(source + read, source + end, target);
        target += end - read;
        read = end;
      };
      while (removed < leaving.size() || inserted < entering.size())
      {
        if (inserted < entering.size() && (removed == leaving.size() || entering[inserted] <= leaving[removed]))
        {
          copy_up_to(scan_to(Sorted, read, entering[inserted]));
          *target++ = entering[inserted++];
        }
        else
        {
          copy_up_to(scan_to(Sorted, read, leaving[removed]));
          ++read;
          ++removed;
        }
      }
      copy_up_to(Sorted.size());
      Sorted.swap(Merged);
    }

    const TNT::Array2D<float>& Grid;
    float NoData;
    int W;
    int Row = 0;
    int Col = 0;
    bool ColumnsReady = false;
    std::vector<std::vector<float>> Columns;
    std::vector<float> Sorted, Merged;
};

void check_half_width(int half_width)
{
  if (half_width < 1)
    qel_fatal("\nFATAL ERROR: the window half-width of an adaptive threshold must be at least 1; it is " +
              std::to_string(half_width));
}

void print_row_progress(int row, int nrows)
{
  qel_progress_stream() << "processing row " << row + 1 << " of " << nrows << "\r";
}

// Values 0 or more (negative ones, the usual nodata among them, left out),
// row by row.
std::vector<float> non_negative_values(const TNT::Array2D<float>& grid)
{
  std::vector<float> values;
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
      if (grid[row][col] >= 0.0f)
        values.push_back(grid[row][col]);
  return values;
}
}  // namespace

QelIndexRaster QelRaster::IsolateChannelsQuantileQuantile(std::string q_q_filename) const
{
  const float ndv = static_cast<float>(NoDataValue);
  const std::vector<float> values = data_values(RasterData, ndv);
  std::vector<float> quantiles, variates, line_values;
  quantile_quantile_analysis(values, quantiles, variates, line_values, QuantileCount);
  write_qq_table(q_q_filename, variates, quantiles, line_values,
                 "\nFATAL ERROR: unable to write output_file\nThe name of the file is: " + q_q_filename);

  qel_notice_stream() << "\t finding deviation from Gaussian distribution to define q-q threshold" << std::endl;
  auto variate = [&](std::size_t i) { return variates[i]; };
  auto quantile = [&](std::size_t i) { return quantiles[i]; };
  auto line = [&](std::size_t i) { return line_values[i]; };
  const std::size_t b = qq_break_index(first_upper_quantile(variates.size(), variate), variates.size(), quantile, line);
  const float mean = get_mean(values);
  const float threshold = get_standard_deviation(values, mean) * variates[b] + mean;
  qel_notice_stream() << "\t Creating channel raster based on curvature threshold (threshold = " << threshold << ")"
                      << std::endl;

  TNT::Array2D<int> mask(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        mask[row][col] = RasterData[row][col] >= threshold ? 1 : 0;
  qel_notice_stream() << "DONE" << std::endl;
  return QelIndexRaster(grid_header(), mask);
}

QelIndexRaster QelRaster::IsolateChannelsQuantileQuantileAdaptive(int half_width) const
{
  check_half_width(half_width);
  qel_notice_stream() << "Calculating adaptive curvature threshold" << std::endl;
  const float ndv = static_cast<float>(NoDataValue);
  const WindowMoments moments(RasterData, ndv, half_width);
  SortedWindow window(RasterData, ndv, half_width);
  VariateCache variates;
  TNT::Array2D<int> mask(NRows, NCols, NoDataValue);

  float mean[WindowMoments::Lanes], sd[WindowMoments::Lanes];
  for (int row = 0; row < NRows; ++row)
  {
    print_row_progress(row, NRows);
    bool window_ready = false;
    int block_start = -1;
    for (int col = 0; col < NCols; ++col)
    {
      const float value = RasterData[row][col];
      if (value == ndv)
        continue;
      if (block_start < 0 || col >= block_start + WindowMoments::Lanes)
      {
        block_start = col;
        moments.block(row, col, mean, sd);
      }
      const int lane = col - block_start;
      // A window whose mean or standard deviation is not finite (it holds
      // a value that is not a number or is infinite, or its sums overflow)
      // has a threshold that is not a number or infinite whatever its
      // break: no finite value reaches it.
      float threshold = std::numeric_limits<float>::quiet_NaN();
      if (std::isfinite(mean[lane]) && std::isfinite(sd[lane]))
      {
        if (!window_ready)
        {
          window.reset(row, col);
          window_ready = true;
        }
        else
          window.move_to(col);
        threshold = qq_threshold(window, window.size(), mean[lane], sd[lane], variates);
      }
      mask[row][col] = value >= threshold ? 1 : 0;
    }
  }
  qel_notice_stream() << "DONE" << std::endl;
  return QelIndexRaster(grid_header(), mask);
}

TNT::Array2D<float> QelRaster::CalculateAdaptiveCurvatureThresholdSD(int half_width) const
{
  check_half_width(half_width);
  qel_notice_stream() << "Calculating adaptive curvature threshold" << std::endl;
  const float ndv = static_cast<float>(NoDataValue);
  const WindowMoments moments(RasterData, ndv, half_width);
  TNT::Array2D<float> twice_sd(NRows, NCols, ndv);
  float mean[WindowMoments::Lanes], sd[WindowMoments::Lanes];
  for (int row = 0; row < NRows; ++row)
  {
    print_row_progress(row, NRows);
    for (int block_start = 0; block_start < NCols; block_start += WindowMoments::Lanes)
    {
      moments.block(row, block_start, mean, sd);
      const int block_end = std::min(block_start + WindowMoments::Lanes, NCols);
      for (int col = block_start; col < block_end; ++col)
        if (RasterData[row][col] != ndv)
          twice_sd[row][col] = 2 * sd[col - block_start];
    }
  }
  return twice_sd;
}

float QelRaster::get_threshold_for_floodplain(float bin_width, float peak_threshold, int peak_distance) const
{
  const std::vector<float> values = non_negative_values(RasterData);
  std::vector<float> mid_points, lower_limits, upper_limits, probabilities;
  std::vector<int> counts;
  calculate_histogram(values, bin_width, mid_points, lower_limits, upper_limits, counts, probabilities);
  std::vector<int> peaks;
  get_peak_indices(probabilities, peak_threshold, peak_distance, peaks);
  if (peaks.size() < 2)
  {
    qel_warning_stream() << "WARNING: the histogram has fewer than two peaks, so there is no floodplain threshold; "
                         << "returning the nodata value" << std::endl;
    return static_cast<float>(NoDataValue);
  }
  const float threshold = mid_points[static_cast<std::size_t>(peaks[1])];
  qel_notice_stream() << "Threshold value: " << threshold << std::endl;
  return threshold;
}

float QelRaster::get_threshold_for_floodplain_QQ(std::string q_q_filename, float deviation_limit,
                                                 int lower_percentile, int upper_percentile) const
{
  const std::vector<float> values = non_negative_values(RasterData);
  std::vector<float> quantiles, variates, line_values;
  quantile_quantile_analysis_defined_percentiles(values, quantiles, variates, line_values, QuantileCount,
                                                 lower_percentile, upper_percentile);
  write_qq_table(q_q_filename, variates, quantiles, line_values, "\nFATAL ERROR: unable to write output_file");

  const float range = get_range_from_vector(quantiles, static_cast<float>(NoDataValue));
  qel_notice_stream() << "Range: " << range << std::endl;
  qel_notice_stream() << "\t finding deviation from Gaussian distribution to define q-q threshold" << std::endl;

  // The plot has settled onto the line at the first quantile from which on
  // this many more stay close to it. A quantile too near the end of the
  // table to be followed by that many cannot qualify.
  constexpr std::size_t SettledQuantiles = 200;
  const std::size_t n = quantiles.size();
  std::size_t close_run = 0;  // close quantiles from i on, counted from the end
  std::size_t first_settled = n;
  for (std::size_t i = n; i-- > 0;)
  {
    const bool close = std::fabs(quantiles[i] - line_values[i]) / range < deviation_limit;
    close_run = close ? close_run + 1 : 0;
    if (close_run >= SettledQuantiles + 1)
      first_settled = i;
  }
  if (first_settled == n)
    return 0.0f;
  qel_notice_stream() << "Quantile value at threshold: " << quantiles[first_settled]
                      << " Normal variate: " << variates[first_settled] << std::endl;
  return quantiles[first_settled];
}

QelIndexRaster QelRaster::get_potential_floodplain_patches(const QelRaster& first, const QelRaster& second,
                                                           float first_threshold, float second_threshold) const
{
  check_same_size("get_potential_floodplain_patches", NRows, NCols, first.NRows, first.NCols);
  check_same_size("get_potential_floodplain_patches", NRows, NCols, second.NRows, second.NCols);
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<int> patches(NRows, NCols, 0);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const float a = first.RasterData[row][col];
      const float b = second.RasterData[row][col];
      if (a != ndv && b != ndv && a < first_threshold && b < second_threshold)
        patches[row][col] = 1;
    }
  return QelIndexRaster(grid_header(), patches);
}
