// Sorting with an index permutation (the matlab_*_sort and *_reorder
// families), distinct values and duplicates, ranks with ties, and the small
// vector helpers that reorder or pair data.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsToolsInternal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_set>

using qel_stats::nan_first_less;

namespace
{
// The shifts of 32 to 56 bits on packed records would be undefined for a 32-bit size_t, so the
// build stops there instead.
static_assert(sizeof(std::size_t) == 8, "the permutation records pack a key and a position in a size_t");

// Order-preserving maps of keys to unsigned integers: comparing the images
// compares the values. NaN maps to 0, below every number, so that it is
// sorted like the nodata sentinel instead of breaking the comparison sort.
inline std::uint32_t sort_key(float value)
{
  // No number shares this key: negative infinity, the lowest, maps to 0x007fffff.
  if (std::isnan(value))
    return 0;
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Negative floats grow in magnitude as their bits grow, so all their bits are inverted; the
  // others only get the top bit set to land above them. For example -1.0f (0xbf800000) becomes
  // 0x407fffff and 1.0f (0x3f800000) becomes 0xbf800000. Negative zero gets 0x7fffffff, just below
  // positive zero.
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// Overloads cannot differ by return type alone, so the inverse of sort_key is chosen by template
// argument. The general form has no body; only the float and int specialisations can be used.
template <typename T>
T value_of_key(std::uint32_t key);

template <>
inline float value_of_key<float>(std::uint32_t key)
{
  // A set top bit marks a key made from a value without the sign bit. Key 0 inverts to 0xffffffff,
  // which is a NaN, so NaNs survive the round trip as NaN but lose their original payload and
  // sign.
  const std::uint32_t bits = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Flipping the sign bit moves the signed range onto the unsigned one in order: the smallest int
// becomes 0, -1 becomes 0x7fffffff and 0 becomes 0x80000000.
inline std::uint32_t sort_key(int value) { return static_cast<std::uint32_t>(value) ^ 0x80000000u; }
template <>
inline int value_of_key<int>(std::uint32_t key)
{
  return static_cast<int>(key ^ 0x80000000u);
}

// Same mapping as for float, on 64 bits; the key fills the whole word, so no position can be
// packed beside it.
inline std::uint64_t sort_key(double value)
{
  if (std::isnan(value))
    return 0;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
}

inline double double_of_key(std::uint64_t key)
{
  const std::uint64_t bits = (key & 0x8000000000000000ull) ? (key & 0x7fffffffffffffffull) : ~key;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Stable least-significant-digit radix sort of records whose upper 32 bits
// hold the key and lower 32 bits the position, by the key only. Four passes
// of one byte each; a pass in which every key has the same byte is skipped.
void radix_sort_records(std::size_t* records, std::size_t n)
{
  // One scan fills the histograms of all four passes. This works because a pass only moves records
  // and never changes how many keys hold a given byte.
  std::size_t counts[4][256] = {};
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::size_t key = records[i] >> 32;
    for (int pass = 0; pass < 4; ++pass)
      ++counts[pass][(key >> (8 * pass)) & 0xffu];
  }

  std::vector<std::size_t> scratch(n);
  std::size_t* source = records;
  std::size_t* target = scratch.data();
  for (int pass = 0; pass < 4; ++pass)
  {
    // The shifts are 32, 40, 48 and 56, so the position in the low half never takes part in the
    // ordering.
    const unsigned shift = 32u + 8u * static_cast<unsigned>(pass);
    // If the first record's byte is counted n times, every record shares it and the pass would
    // change nothing. Reading source[0] requires n to be at least 1, which the caller's size
    // threshold ensures.
    if (counts[pass][(source[0] >> shift) & 0xffu] == n)
      continue;
    // Each offset is the number of records with a smaller byte, that is, the first slot of its
    // bucket. Counts of 3, 0 and 2 give offsets 0, 3 and 3.
    std::size_t offsets[256];
    std::size_t running = 0;
    for (int byte = 0; byte < 256; ++byte)
    {
      offsets[byte] = running;
      running += counts[pass][byte];
    }
    // Scanning forward and filling each bucket upward keeps records with equal bytes in their
    // previous order. Later passes rely on this to preserve the order set by the lower bytes.
    for (std::size_t i = 0; i < n; ++i)
    {
      const std::size_t record = source[i];
      target[offsets[(record >> shift) & 0xffu]++] = record;
    }
    std::swap(source, target);
  }
  // After an odd number of executed passes the result lies in scratch and must be copied back to
  // the caller's array.
  if (source != records)
    std::memcpy(records, source, n * sizeof(std::size_t));
}

// Below this size a comparison sort of (key, position) pairs is cheaper than
// four radix passes; both give ties in ascending position order.
constexpr std::size_t kRadixThreshold = 2048;

// Sorts 32-bit keys (float or int) with their permutation. The output is
// filled from the packed records, so `sorted` may be the input itself.
template <typename T>
void sort_32bit_with_permutation(const std::vector<T>& unsorted, std::vector<T>& sorted,
                                 std::vector<std::size_t>& index_map, bool descending)
{
  const std::size_t n = unsorted.size();
  // XOR with all ones reverses the key order while positions stay untouched, so a descending sort
  // still lists ties by ascending position. NaN, with key 0, then moves from the front to the
  // back.
  const std::uint32_t flip = descending ? 0xffffffffu : 0u;

  // The upper limit on n keeps each position within the 32 bits reserved for it; longer inputs
  // take the pair sort below.
  if (n >= kRadixThreshold && n <= 0xffffffffull)
  {
    // The caller's index_map doubles as the record buffer, so only the radix scratch array is
    // allocated besides the outputs.
    index_map.resize(n);
    std::size_t* records = index_map.data();
    for (std::size_t i = 0; i < n; ++i)
      records[i] = (static_cast<std::size_t>(sort_key(unsorted[i]) ^ flip) << 32) | i;
    radix_sort_records(records, n);
    // From here on the input is no longer read, which is what allows sorted to be the same vector.
    sorted.resize(n);
    for (std::size_t k = 0; k < n; ++k)
    {
      const std::size_t record = records[k];
      sorted[k] = value_of_key<T>(static_cast<std::uint32_t>(record >> 32) ^ flip);
      // The value must be taken from the upper half first, because this overwrites the record with
      // its bare position.
      records[k] = record & 0xffffffffu;
    }
    return;
  }

  std::vector<std::pair<std::uint32_t, std::size_t>> pairs(n);
  for (std::size_t i = 0; i < n; ++i)
    pairs[i] = {sort_key(unsorted[i]) ^ flip, i};
  // Pairs compare by key and then by position, so equal keys keep their input order although
  // std::sort itself is not stable.
  std::sort(pairs.begin(), pairs.end());
  index_map.resize(n);
  sorted.resize(n);
  for (std::size_t k = 0; k < n; ++k)
  {
    sorted[k] = value_of_key<T>(pairs[k].first ^ flip);
    index_map[k] = pairs[k].second;
  }
}

void sort_doubles_with_permutation(const std::vector<double>& unsorted, std::vector<double>& sorted,
                                   std::vector<std::size_t>& index_map)
{
  const std::size_t n = unsorted.size();
  // Keys and positions are copied out before either output is touched, so sorted may be the input
  // vector here too.
  std::vector<std::pair<std::uint64_t, std::size_t>> pairs(n);
  for (std::size_t i = 0; i < n; ++i)
    pairs[i] = {sort_key(unsorted[i]), i};
  std::sort(pairs.begin(), pairs.end());
  index_map.resize(n);
  sorted.resize(n);
  for (std::size_t k = 0; k < n; ++k)
  {
    sorted[k] = double_of_key(pairs[k].first);
    index_map[k] = pairs[k].second;
  }
}

// output[k] = data[index_map[k]] for every k of the permutation. The
// no-resize form keeps a longer output's tail; a shorter output grows, since
// writing past its end is never an option.
template <typename T>
void reorder_by_permutation(const std::vector<T>& unordered, const std::vector<std::size_t>& index_map,
                            std::vector<T>& ordered, bool resize)
{
  // When input and output are the same vector, writing ordered[0] could destroy a value still to
  // be read, so a copy serves as the source. Otherwise this stays empty.
  const std::vector<T> copy = (&unordered == &ordered) ? unordered : std::vector<T>();
  const std::vector<T>& source = (&unordered == &ordered) ? copy : unordered;
  if (resize || ordered.size() < index_map.size())
    ordered.resize(index_map.size());
  // Indices are used unchecked: each must be below the source's size. For example {10, 20, 30}
  // with map {2, 0, 1} gives {30, 10, 20}.
  for (std::size_t k = 0; k < index_map.size(); ++k)
    ordered[k] = source[index_map[k]];
}

// Casts a float cell to int by truncation toward zero; false when the value
// has no int image (NaN or out of range).
inline bool truncate_to_int(float value, int& result)
{
  // The lower bound is the next float below -2147483648, so that smallest int is still accepted;
  // the upper bound is the first float too large. NaN fails both comparisons, and the negation
  // then rejects it.
  if (!(value > -2147483904.0f && value < 2147483648.0f))
    return false;
  result = static_cast<int>(value);
  return true;
}
}  // namespace

void matlab_float_sort(const std::vector<float>& unsorted, std::vector<float>& sorted, std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, false);
}

// The no-resize forms reuse the caller's storage when it already has the
// data's length; other lengths are corrected instead of being overrun.
void matlab_float_sort_no_resize(const std::vector<float>& unsorted, std::vector<float>& sorted,
                                 std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, false);
}

void matlab_float_sort_descending(const std::vector<float>& unsorted, std::vector<float>& sorted,
                                  std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, true);
}

void matlab_float_sort_descending_no_resize(const std::vector<float>& unsorted, std::vector<float>& sorted,
                                            std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, true);
}

void matlab_double_sort(const std::vector<double>& unsorted, std::vector<double>& sorted,
                        std::vector<std::size_t>& index_map)
{
  sort_doubles_with_permutation(unsorted, sorted, index_map);
}

void matlab_double_sort_no_resize(const std::vector<double>& unsorted, std::vector<double>& sorted,
                                  std::vector<std::size_t>& index_map)
{
  sort_doubles_with_permutation(unsorted, sorted, index_map);
}

void matlab_int_sort(const std::vector<int>& unsorted, std::vector<int>& sorted, std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, false);
}

void matlab_int_sort_no_resize(const std::vector<int>& unsorted, std::vector<int>& sorted,
                               std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, false);
}

void matlab_float_reorder(const std::vector<float>& unordered, const std::vector<std::size_t>& index_map,
                          std::vector<float>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, true);
}

void matlab_float_reorder_no_resize(const std::vector<float>& unordered, const std::vector<std::size_t>& index_map,
                                    std::vector<float>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, false);
}

void matlab_double_reorder(const std::vector<double>& unordered, const std::vector<std::size_t>& index_map,
                           std::vector<double>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, true);
}

void matlab_double_reorder_no_resize(const std::vector<double>& unordered, const std::vector<std::size_t>& index_map,
                                     std::vector<double>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, false);
}

void matlab_int_reorder(const std::vector<int>& unordered, const std::vector<std::size_t>& index_map,
                        std::vector<int>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, true);
}

void matlab_int_reorder_no_resize(const std::vector<int>& unordered, const std::vector<std::size_t>& index_map,
                                  std::vector<int>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, false);
}

std::vector<int> Unique(std::vector<int> input)
{
  // std::unique removes only adjacent repeats, so equal values must be brought together first. The
  // result is ascending.
  std::sort(input.begin(), input.end());
  input.erase(std::unique(input.begin(), input.end()), input.end());
  return input;
}

std::vector<float> Unique(std::vector<float> input)
{
  std::vector<std::size_t> index_map;
  // Sorting goes through the key mapping because NaN has no consistent order under plain <. The
  // permutation is not used afterwards. For example {2, NaN, 1, 2} ends as {NaN, 1, 2}.
  matlab_float_sort(input, input, index_map);
  // NaNs sort first; they count as one value like any other repeat.
  auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  input.erase(std::unique(input.begin(), input.end(), same), input.end());
  return input;
}

std::vector<int> Unique(TNT::Array2D<int> data, int NoDataValue)
{
  // Unlike the vector overloads, values come out in the order they are first met, row by row, not
  // sorted.
  std::vector<int> values;
  std::unordered_set<int> seen;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
    {
      const int value = data[row][col];
      // The insert reports true only the first time a value is seen, so the set filters repeats
      // while the vector keeps the order.
      if (value != NoDataValue && seen.insert(value).second)
        values.push_back(value);
    }
  return values;
}

std::vector<float> Unique(TNT::Array2D<float> data, int NoDataValue)
{
  std::vector<float> values;
  std::unordered_set<int> seen;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
    {
      int value;
      // Cells are compared after truncation: 1.2 and 1.9 together yield a single 1.0, and -9999.4
      // counts as nodata when NoDataValue is -9999. Cells without an int image are skipped.
      if (truncate_to_int(data[row][col], value) && value != NoDataValue && seen.insert(value).second)
        values.push_back(static_cast<float>(value));
    }
  return values;
}

std::vector<int> duplicates(std::vector<int> input)
{
  // Dropping the first occurrence of every distinct value keeps exactly the
  // elements whose value was seen before.
  std::vector<int> repeats;
  std::unordered_set<int> seen;
  for (int value : input)
    if (!seen.insert(value).second)
      repeats.push_back(value);
  return repeats;
}

std::vector<std::vector<float>> sort_vectors_from_one(std::vector<float> key, std::vector<std::vector<float>> others)
{
  const std::size_t n = key.size();
  // Checked before any reordering, since every position below n is later read from each vector.
  // Longer vectors are accepted, but their values past n are dropped.
  for (const auto& other : others)
    if (other.size() < n)
      qel_fatal("\nFATAL ERROR: sort_vectors_from_one: a vector holds fewer values than the key vector");

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Only positions are sorted, so the same order can be applied to the key and to all the other
  // vectors. The final index comparison keeps equal keys in input order.
  std::sort(order.begin(), order.end(), [&key](std::size_t a, std::size_t b) {
    if (nan_first_less(key[a], key[b]))
      return true;
    if (nan_first_less(key[b], key[a]))
      return false;
    return a < b;
  });

  // The sorted key comes first and the others follow in their given order. Key {3, 1, 2} with {30,
  // 10, 20} gives order {1, 2, 0}, and so {1, 2, 3} and {10, 20, 30}.
  std::vector<std::vector<float>> result;
  result.reserve(others.size() + 1);
  std::vector<float> sorted_key(n);
  for (std::size_t k = 0; k < n; ++k)
    sorted_key[k] = key[order[k]];
  result.push_back(std::move(sorted_key));
  for (const auto& other : others)
  {
    std::vector<float> reordered(n);
    for (std::size_t k = 0; k < n; ++k)
      reordered[k] = other[order[k]];
    result.push_back(std::move(reordered));
  }
  return result;
}

std::vector<float> reorganize_vector_from_new_idx(std::vector<float> data, std::vector<int> positions)
{
  // The output has one element per position, so positions may repeat or leave data out: {5, 6, 7}
  // with {2, 0, 2} gives {7, 5, 7}.
  std::vector<float> reordered;
  reordered.reserve(positions.size());
  for (int position : positions)
  {
    if (position < 0 || static_cast<std::size_t>(position) >= data.size())
      qel_fatal("\nFATAL ERROR: reorganize_vector_from_new_idx: position " + itoa(position) +
                " is outside the data vector");
    reordered.push_back(data[static_cast<std::size_t>(position)]);
  }
  return reordered;
}

std::vector<float> slice_vector(std::vector<float>::const_iterator first, std::vector<float>::const_iterator last)
{
  // The range is half-open: the element at last is excluded, and equal iterators give an empty
  // vector. Both must belong to the same vector, with first not after last.
  return std::vector<float>(first, last);
}

void Count_Instances(std::vector<int> data, std::vector<int> keys, std::map<int, int>& counts)
{
  // Zeroing comes before counting, so a key missing from data still appears with 0 and any earlier
  // count for it is discarded.
  for (int key : keys)
    counts[key] = 0;
  // Values outside keys are counted too, adding to whatever the map already holds. From an empty
  // map, data {1, 1, 4} with keys {1, 2} gives 1:2, 2:0 and 4:1.
  for (int value : data)
    ++counts[value];
}

std::vector<float> get_value_from_map_and_node(std::vector<int> nodes, std::map<int, float>& values)
{
  std::vector<float> found;
  found.reserve(nodes.size());
  for (int node : nodes)
    found.push_back(values[node]);
  return found;
}

void rank_vector_with_groups(std::vector<float> sorted_data, std::vector<float>& ranks, std::vector<int>& tie_groups)
{
  // Equal values must be adjacent, as only neighbours are compared. For {1, 2, 2, 5} the ranks are
  // 1, 2.5, 2.5 and 4, and tie_groups is {2}.
  const std::size_t n = sorted_data.size();
  ranks.assign(n, 0.0f);
  tie_groups.clear();
  std::size_t run_start = 0;
  while (run_start < n)
  {
    std::size_t run_end = run_start + 1;
    // NaN is not equal to itself, so each NaN forms a run of one with its own rank.
    while (run_end < n && sorted_data[run_end] == sorted_data[run_start])
      ++run_end;
    const std::size_t run_length = run_end - run_start;
    if (run_length == 1)
    {
      ranks[run_start] = static_cast<float>(run_start + 1);
    }
    else
    {
      // Positions count from 1; the mean is summed from the last position down.
      float position_sum = 0.0f;
      // run_end is one past the run counted from 0, hence its last position counted from 1. A run
      // at indices 1 and 2 sums 3 + 2 = 5, giving a mean of 2.5.
      for (std::size_t position = run_end; position > run_start; --position)
        position_sum += static_cast<float>(position);
      const float mean_rank = position_sum / static_cast<float>(run_length);
      for (std::size_t i = run_start; i < run_end; ++i)
        ranks[i] = mean_rank;
      // Only runs of two or more are recorded, so untied data leaves tie_groups empty.
      tie_groups.push_back(static_cast<int>(run_length));
    }
    run_start = run_end;
  }
}

std::vector<float> difference(const std::vector<float>& values)
{
  std::vector<float> differences;
  // Starting at 1 gives one element fewer than the input, and an empty result for zero or one
  // value. {2, 5, 4} gives {3, -1}.
  for (std::size_t i = 1; i < values.size(); ++i)
    differences.push_back(values[i] - values[i - 1]);
  return differences;
}

void convert_pairs_to_x_and_y_vecs(std::vector<std::pair<float, float>> pairs, std::vector<float>& x,
                                   std::vector<float>& y)
{
  // Earlier contents are dropped, so both outputs end up exactly as long as pairs.
  x.clear();
  y.clear();
  x.reserve(pairs.size());
  y.reserve(pairs.size());
  for (const auto& pair : pairs)
  {
    x.push_back(pair.first);
    y.push_back(pair.second);
  }
}

std::vector<std::pair<float, float>> convert_x_and_y_vecs_to_pairs(std::vector<float> x, std::vector<float> y)
{
  // Surplus values of the longer vector are ignored: {1, 2, 3} and {4, 5} give (1, 4) and (2, 5).
  const std::size_t n = std::min(x.size(), y.size());
  std::vector<std::pair<float, float>> pairs;
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    pairs.emplace_back(x[i], y[i]);
  return pairs;
}
