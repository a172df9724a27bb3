// The open queue of the priority flood (QelRaster::fill): elevations taken
// lowest first, equal elevations in the order they came in. Apart from the
// fill so that its order can be tested on its own.
#ifndef QelFillQueue_HPP
#define QelFillQueue_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qel_fill
{
// Elevations as unsigned keys of the same order (-0 just below +0): the sign
// bit flipped for positive values, every bit for negative ones.
inline std::uint32_t order_key(float elevation)
{
  std::uint32_t bits;
  std::memcpy(&bits, &elevation, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

inline float elevation_of_key(std::uint32_t key)
{
  const std::uint32_t bits = (key & 0x80000000u) != 0 ? key ^ 0x80000000u : ~key;
  float elevation;
  std::memcpy(&elevation, &bits, sizeof elevation);
  return elevation;
}

// The open queue: a radix heap, which holds because the flood never pushes
// a cell below the level it last took. Bucket 0 holds the level itself and
// is taken first in, first out (so the cells raised to the level and the
// flats at it are taken like a plain queue). Any other key sits in the
// bucket of the highest byte in which it differs from the level and of its
// own value there. When bucket 0 runs dry, the lowest nonempty bucket gives
// the next level, and its cells move to buckets below. Every bucket keeps
// its entries in the order they were pushed, so equal elevations leave in
// the order they came in, an order fixed by the DEM alone. Byte-wide digits
// move a cell through about three buckets between its push and its turn.
template <typename Cell>
class FillQueue
{
  public:
    struct Entry
    {
      std::uint32_t Key;
      Cell Index;
      float elevation() const { return elevation_of_key(Key); }
    };

    bool empty() const { return Size == 0; }
    // A key below the current level (only a NaN elevation gives one) is
    // taken at the level. True when the entry lands within the lowest digit
    // of the level, that is, when it is taken within the next few levels.
    bool push(float elevation, Cell index)
    {
      ++Size;
      return place(Entry{std::max(order_key(elevation), Level), index}) <= DigitValues;
    }
    // `soon` is shown the cells that a new level brings within the lowest
    // digit of it: their neighbourhoods can be asked for from memory while
    // the cells before them are worked on.
    template <typename Soon>
    Entry pop(const Soon& soon)
    {
      if (Head == Buckets[0].size())
        refill_level(soon);
      --Size;
      const Entry entry = Buckets[0][Head++];
      // A level can hold a whole flat; drop the entries taken once they are
      // half of it, or the level keeps every cell of the flat.
      if (Head >= CompactFrom && 2 * Head >= Buckets[0].size())
      {
        Buckets[0].erase(Buckets[0].begin(), Buckets[0].begin() + static_cast<std::ptrdiff_t>(Head));
        Head = 0;
      }
      return entry;
    }
    // The entry pop() gives next, if it is already known.
    const Entry* peek() const { return Head < Buckets[0].size() ? &Buckets[0][Head] : nullptr; }

  private:
    static constexpr int DigitBits = 8;
    static constexpr int DigitValues = 1 << DigitBits;
    static constexpr int Digits = 32 / DigitBits;
    static constexpr int Words = Digits * DigitValues / 64;
    static constexpr std::size_t CompactFrom = 4096;

    // The bucket the entry went to (0: the level; 1 to DigitValues: the
    // lowest digit).
    int place(const Entry& entry)
    {
      const std::uint32_t differs = entry.Key ^ Level;
      if (differs == 0)
      {
        Buckets[0].push_back(entry);
        return 0;
      }
      const int digit = (31 - __builtin_clz(differs)) / DigitBits;
      const int bucket = digit * DigitValues + static_cast<int>((entry.Key >> (digit * DigitBits)) & (DigitValues - 1));
      Buckets[1 + bucket].push_back(entry);
      Occupied[bucket / 64] |= std::uint64_t(1) << (bucket % 64);
      OccupiedWords |= 1u << (bucket / 64);
      return 1 + bucket;
    }

    template <typename Soon>
    void refill_level(const Soon& soon)
    {
      Buckets[0].clear();
      Head = 0;
      const int word = __builtin_ctz(OccupiedWords);
      const int bucket = word * 64 + __builtin_ctzll(Occupied[word]);
      Occupied[word] &= Occupied[word] - 1;
      if (Occupied[word] == 0)
        OccupiedWords &= ~(1u << word);
      std::vector<Entry>& lowest = Buckets[1 + bucket];
      if (bucket < DigitValues)
      {
        // A bucket of the lowest digit holds one key: it becomes the level
        // as it is.
        Level = lowest.front().Key;
        Buckets[0].swap(lowest);
        for (const Entry& entry : Buckets[0])
          soon(entry.Index);
        return;
      }
      std::uint32_t level = lowest.front().Key;
      for (const Entry& entry : lowest)
        level = std::min(level, entry.Key);
      Level = level;
      for (const Entry& entry : lowest)
        if (place(entry) <= DigitValues)
          soon(entry.Index);
      lowest.clear();
    }

    std::vector<Entry> Buckets[1 + Digits * DigitValues];
    std::uint64_t Occupied[Words] = {};
    // Bit w: Occupied[w] is not zero.
    std::uint32_t OccupiedWords = 0;
    std::size_t Head = 0;
    std::size_t Size = 0;
    std::uint32_t Level = 0;
};

}  // namespace qel_fill

#endif
