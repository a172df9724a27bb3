// Thresholds from the distribution of a raster's values, compared with a
// standard normal distribution in a quantile-quantile analysis: channel
// isolation with one threshold for the grid or one per cell from a moving
// window, and the floodplain thresholds and patches.
#include "QelRaster.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <unordered_map>
#include <vector>

#include "QelOutputFile.hpp"
#include "QelStatsTools.hpp"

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
  const std::size_t i = static_cast<std::size_t>(std::floor(rank));
  if (i >= n - 1)
    return at(n - 1);
  return at(i) + (rank - static_cast<float>(i)) * (at(i + 1) - at(i));
}

// Probability of quantile i of n.
float quantile_probability(std::size_t i, std::size_t n)
{
  return static_cast<float>((i + 1.0) / (static_cast<double>(n) + 1.0));
}

// The standard normal variates of n quantiles, computed when first asked.
class NormalVariates
{
  public:
    explicit NormalVariates(std::size_t n) : Count(n), Values(n, 0.0f), Known(n, 0) {}
    std::size_t size() const { return Count; }
    float operator()(std::size_t i)
    {
      if (!Known[i])
      {
        const float p = quantile_probability(i, Count);
        Values[i] = static_cast<float>(std::sqrt(2.0) * inverfc(1.0f - (2.0f * p - 1.0f)));
        Known[i] = 1;
      }
      return Values[i];
    }

  private:
    std::size_t Count;
    std::vector<float> Values;
    std::vector<std::uint8_t> Known;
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
        Tables.clear();
      return Tables.emplace(n, NormalVariates(n)).first->second;
    }

  private:
    static constexpr std::size_t MaximumTables = 64;
    std::unordered_map<std::size_t, NormalVariates> Tables;
};

// The break index of a q-q analysis: among the quantiles with a variate of 0
// or more, the first index of the last run in which 0.99 x quantile lies
// above the line through the quartiles; 0 when no such quantile deviates.
// The variates ascend with the probability, so the considered quantiles are
// the upper ones and the last run is found by walking down from the top.
template <typename Variate, typename Quantile, typename Line>
std::size_t qq_break_index(std::size_t n, Variate& variate, Quantile& quantile, Line& line)
{
  auto deviates = [&](std::size_t i) { return 0.99f * quantile(i) > line(i); };
  std::size_t i = n;
  while (i > 0 && variate(i - 1) >= 0.0f && !deviates(i - 1))
    --i;
  if (i == 0 || variate(i - 1) < 0.0f)
    return 0;
  std::size_t run_start = i - 1;
  while (run_start > 0 && variate(run_start - 1) >= 0.0f && deviates(run_start - 1))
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
  auto quantile = [&](std::size_t i) {
    return percentile_of(sorted_at, n, 100.0f * quantile_probability(i, n_quantiles));
  };
  const float z_lower = percentile_of(variate, n_quantiles, 25.0f);
  const float z_upper = percentile_of(variate, n_quantiles, 75.0f);
  const float q_lower = percentile_of(quantile, n_quantiles, 25.0f);
  const float q_upper = percentile_of(quantile, n_quantiles, 75.0f);
  const float slope = (q_upper - q_lower) / (z_upper - z_lower);
  const float intercept = (q_lower + q_upper) / 2.0f - slope * (z_lower + z_upper) / 2.0f;
  auto line = [&](std::size_t i) { return std::isfinite(slope) ? slope * variate(i) + intercept : EmptyPercentile; };
  const std::size_t b = qq_break_index(n_quantiles, variate, quantile, line);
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

// The data values of the grid in ascending order, each cell knowing the
// position (rank) of its value. Values that are not numbers get no rank: a
// window holding one has a mean that is not a number, and with it the
// threshold, so its order is never needed.
class ValueRanks
{
  public:
    static constexpr std::uint32_t NoRank = 0xFFFFFFFFu;

    ValueRanks(const TNT::Array2D<float>& grid, float ndv)
        : NCols(grid.dim2()), Rank(static_cast<std::size_t>(grid.dim1()) * static_cast<std::size_t>(grid.dim2()), NoRank)
    {
      std::vector<float> values;
      std::vector<std::size_t> cells;
      for (int row = 0; row < grid.dim1(); ++row)
        for (int col = 0; col < grid.dim2(); ++col)
        {
          const float value = grid[row][col];
          if (value != ndv && !std::isnan(value))
          {
            values.push_back(value);
            cells.push_back(static_cast<std::size_t>(row) * static_cast<std::size_t>(NCols) + col);
          }
        }
      if (values.size() >= NoRank)
        qel_fatal("\nFATAL ERROR: too many data cells for the adaptive threshold (" + std::to_string(values.size()) +
                  ")");
      std::vector<std::size_t> order;
      matlab_float_sort(values, Sorted, order);
      for (std::size_t rank = 0; rank < order.size(); ++rank)
        Rank[cells[order[rank]]] = static_cast<std::uint32_t>(rank);
    }

    std::size_t size() const { return Sorted.size(); }
    std::uint32_t rank(int row, int col) const
    {
      return Rank[static_cast<std::size_t>(row) * static_cast<std::size_t>(NCols) + static_cast<std::size_t>(col)];
    }
    float value(std::uint32_t rank) const { return Sorted[rank]; }

  private:
    int NCols;
    std::vector<std::uint32_t> Rank;
    std::vector<float> Sorted;
};

// The current window as a set of value ranks: one bit per rank, and counts
// per 64-rank word in a Fenwick tree, so the k-th smallest value of the
// window is found in logarithmic time, and its neighbours in order by
// stepping to the next set bit. Moving the window one column along its row
// removes one column and adds one.
class RankedWindow
{
  public:
    RankedWindow(const ValueRanks& ranks, int nrows, int ncols, int w)
        : Ranks(ranks), NRows(nrows), NCols(ncols), W(w), Words((ranks.size() + 63) / 64), Bits(Words, 0),
          Tree(Words + 1, 0)
    {
      TopStep = 1;
      while (TopStep * 2 <= Words)
        TopStep *= 2;
    }

    // The window of (row, col), built from an empty set.
    void reset(int row, int col)
    {
      std::fill(Bits.begin(), Bits.end(), 0);
      std::fill(Tree.begin(), Tree.end(), 0);
      Count = 0;
      Row = row;
      Col = col;
      for (int c = window_first(col, W); c <= window_last(col, W, NCols); ++c)
        change_column(c, true);
      forget_cursor();
    }

    // Moves the window along its row to `col` (to the east).
    void move_to(int col)
    {
      if (col - Col > 2 * W)
      {
        reset(Row, col);
        return;
      }
      for (; Col < col; ++Col)
      {
        change_column(Col - W, false);
        change_column(Col + W, true);
      }
      forget_cursor();
    }

    std::size_t size() const { return Count; }

    // The k-th smallest value of the window (from 0). Reads near the last
    // one step through the set bits; others are found in the tree.
    float operator()(std::size_t k) const
    {
      constexpr std::size_t NearSteps = 16;
      if (CursorK == NoCursor || (k > CursorK ? k - CursorK : CursorK - k) > NearSteps)
        CursorRank = select(k);
      else
      {
        for (std::size_t step = CursorK; step < k; ++step)
          CursorRank = next_present(CursorRank);
        for (std::size_t step = k; step < CursorK; ++step)
          CursorRank = previous_present(CursorRank);
      }
      CursorK = k;
      return Ranks.value(static_cast<std::uint32_t>(CursorRank));
    }

  private:
    static constexpr std::size_t NoCursor = static_cast<std::size_t>(-1);

    void forget_cursor() { CursorK = NoCursor; }

    void change_column(int col, bool add)
    {
      if (col < 0 || col >= NCols)
        return;
      for (int r = window_first(Row, W); r <= window_last(Row, W, NRows); ++r)
      {
        const std::uint32_t rank = Ranks.rank(r, col);
        if (rank == ValueRanks::NoRank)
          continue;
        const std::size_t word = rank >> 6;
        const std::uint64_t bit = std::uint64_t(1) << (rank & 63);
        if (add)
          Bits[word] |= bit;
        else
          Bits[word] &= ~bit;
        const std::int32_t delta = add ? 1 : -1;
        for (std::size_t i = word + 1; i <= Words; i += i & (~i + 1))
          Tree[i] += delta;
        Count = add ? Count + 1 : Count - 1;
      }
    }

    // Rank of the k-th smallest member.
    std::size_t select(std::size_t k) const
    {
      std::size_t position = 0;
      std::size_t remaining = k;
      for (std::size_t step = TopStep; step > 0; step >>= 1)
        if (position + step <= Words && static_cast<std::size_t>(Tree[position + step]) <= remaining)
        {
          position += step;
          remaining -= static_cast<std::size_t>(Tree[position]);
        }
      std::uint64_t bits = Bits[position];
      for (std::size_t i = 0; i < remaining; ++i)
        bits &= bits - 1;
      return position * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
    }

    std::size_t next_present(std::size_t rank) const
    {
      std::size_t word = (rank + 1) >> 6;
      std::uint64_t bits = ((rank + 1) & 63) ? Bits[word] & (~std::uint64_t(0) << ((rank + 1) & 63)) : Bits[word];
      while (bits == 0)
        bits = Bits[++word];
      return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
    }

    std::size_t previous_present(std::size_t rank) const
    {
      std::size_t word = rank >> 6;
      std::uint64_t bits = Bits[word] & ((std::uint64_t(1) << (rank & 63)) - 1);
      while (bits == 0)
        bits = Bits[--word];
      return word * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(bits));
    }

    const ValueRanks& Ranks;
    int NRows, NCols, W;
    std::size_t Words;
    std::vector<std::uint64_t> Bits;
    std::vector<std::int32_t> Tree;
    std::size_t TopStep = 1;
    std::size_t Count = 0;
    int Row = 0;
    int Col = 0;
    mutable std::size_t CursorK = NoCursor;
    mutable std::size_t CursorRank = 0;
};

void check_half_width(int half_width)
{
  if (half_width < 1)
    qel_fatal("\nFATAL ERROR: the window half-width of an adaptive threshold must be at least 1; it is " +
              std::to_string(half_width));
}

void print_row_progress(int row, int nrows)
{
  std::cout.flush();
  std::cout << "processing row " << row + 1 << " of " << nrows << "\r";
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

  std::cout << "\t finding deviation from Gaussian distribution to define q-q threshold" << std::endl;
  auto variate = [&](std::size_t i) { return variates[i]; };
  auto quantile = [&](std::size_t i) { return quantiles[i]; };
  auto line = [&](std::size_t i) { return line_values[i]; };
  const std::size_t b = qq_break_index(variates.size(), variate, quantile, line);
  const float mean = get_mean(values);
  const float threshold = get_standard_deviation(values, mean) * variates[b] + mean;
  std::cout << "\t Creating channel raster based on curvature threshold (threshold = " << threshold << ")"
            << std::endl;

  TNT::Array2D<int> mask(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        mask[row][col] = RasterData[row][col] >= threshold ? 1 : 0;
  std::cout << "DONE" << std::endl;
  return QelIndexRaster(NRows, NCols, XMinimum, YMinimum, DataResolution, NoDataValue, mask, GeoReferencingStrings);
}

QelIndexRaster QelRaster::IsolateChannelsQuantileQuantileAdaptive(int half_width) const
{
  check_half_width(half_width);
  std::cout << "Calculating adaptive curvature threshold" << std::endl;
  const float ndv = static_cast<float>(NoDataValue);
  const WindowMoments moments(RasterData, ndv, half_width);
  const ValueRanks ranks(RasterData, ndv);
  RankedWindow window(ranks, NRows, NCols, half_width);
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
      // A window holding a value that is not a number has a mean that is
      // not a number, and no cell reaches that threshold.
      float threshold = mean[lane];
      if (!std::isnan(threshold))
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
  std::cout << "DONE" << std::endl;
  return QelIndexRaster(NRows, NCols, XMinimum, YMinimum, DataResolution, NoDataValue, mask, GeoReferencingStrings);
}

TNT::Array2D<float> QelRaster::CalculateAdaptiveCurvatureThresholdSD(int half_width) const
{
  check_half_width(half_width);
  std::cout << "Calculating adaptive curvature threshold" << std::endl;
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
    std::cout << "WARNING: the histogram has fewer than two peaks, so there is no floodplain threshold; "
              << "returning the nodata value" << std::endl;
    return static_cast<float>(NoDataValue);
  }
  const float threshold = mid_points[static_cast<std::size_t>(peaks[1])];
  std::cout << "Threshold value: " << threshold << std::endl;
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
  std::cout << "Range: " << range << std::endl;
  std::cout << "\t finding deviation from Gaussian distribution to define q-q threshold" << std::endl;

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
  std::cout << "Quantile value at threshold: " << quantiles[first_settled]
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
  return QelIndexRaster(NRows, NCols, XMinimum, YMinimum, DataResolution, NoDataValue, patches,
                        GeoReferencingStrings);
}
