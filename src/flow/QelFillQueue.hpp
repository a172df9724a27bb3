// The open queue of the priority flood (QelRaster::fill): elevations taken
// lowest first, equal elevations in the order they came in; and the row of a
// grid index without a division. Apart from the fill so that both can be
// tested on their own.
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

// The row of a row-major grid index. For indices below 2^32 it is the high
// half of index x M with M = ceil(2^64 / ncols): M exceeds 2^64 / ncols by
// less than 1, which adds less than index / 2^64 < 2^-32 to the exact
// quotient, and the quotient's fraction is at most 1 - 1 / ncols, with
// 1 / ncols >= 2^-32; so the floor is the same. Wider indices divide.
class RowOfIndex
{
  public:
    explicit RowOfIndex(std::uint32_t ncols)
        : NCols(ncols), Reciprocal(ncols > 1 ? ~std::uint64_t(0) / ncols + 1 : 0)
    {
    }
    std::uint32_t operator()(std::uint32_t index) const
    {
      if (Reciprocal == 0)
        return index;
      using Wide = unsigned __int128;
      return static_cast<std::uint32_t>((static_cast<Wide>(index) * Reciprocal) >> 64);
    }
    std::uint64_t operator()(std::uint64_t index) const { return index / NCols; }

  private:
    std::uint64_t NCols;
    // Zero for a single column, where the row is the index.
    std::uint64_t Reciprocal;
};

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
//
// The buckets are chains of fixed-size chunks from one shared pool, and a
// chunk goes back to the pool once its entries have moved on or been taken,
// so the queue holds about as much memory as it has entries, however many
// buckets they pass through, and a level as large as a whole flat gives
// back its chunks as it is taken.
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
      return pop(soon, [](const Entry&) { return false; }, [](std::vector<Entry>&) {});
    }
    // The same, and when a new level of two or more holds an entry that
    // `wants` names, `arrange` may reorder its entries (given in the order
    // they would be taken) before any is taken.
    template <typename Soon, typename Wants, typename Arrange>
    Entry pop(const Soon& soon, const Wants& wants, const Arrange& arrange)
    {
      if (Buckets[0].Head == NoChunk)
      {
        refill_level(soon);
        if ((Buckets[0].Head != Buckets[0].Tail || Buckets[0].Filled > 1) && level_holds(wants))
          arrange_level(arrange);
      }
      --Size;
      Chain& level = Buckets[0];
      const std::uint32_t head = level.Head;
      const Entry entry = Chunks[head].Entries[level.Taken++];
      if (level.Taken == entries_in(level, head))
      {
        if (head == level.Tail)
          level = Chain{};
        else
        {
          level.Head = Next[head];
          level.Taken = 0;
        }
        release(head, head);
      }
      return entry;
    }
    // Whether the next pop starts a new level.
    bool level_taken() const { return Buckets[0].Head == NoChunk; }
    // The least queued key; only for a queue that is not empty. It is the
    // level while the level holds entries, else read from the lowest
    // occupied bucket: its one key for one of the lowest digit, and an exact
    // key in the top 16 bits for one of the next two digits (its bits below
    // are then cleared), found among its entries for one of the top digit.
    std::uint32_t least_key_high_bits() const
    {
      if (Buckets[0].Head != NoChunk)
        return Level;
      const int bucket = lowest_bucket();
      const int digit = bucket / DigitValues;
      if (digit == Digits - 1)
      {
        std::uint32_t least = ~std::uint32_t(0);
        for_each_entry(Buckets[1 + bucket], [&](const Entry& entry) { least = std::min(least, entry.Key); });
        return least;
      }
      const std::uint32_t value = static_cast<std::uint32_t>(bucket % DigitValues);
      return (Level & ~((std::uint32_t(1) << (DigitBits * (digit + 1))) - 1)) | value << (DigitBits * digit);
    }
    // The entry pop() gives next, if it is already known.
    const Entry* peek() const
    {
      const Chain& level = Buckets[0];
      return level.Head == NoChunk ? nullptr : &Chunks[level.Head].Entries[level.Taken];
    }

  private:
    static constexpr int DigitBits = 8;
    static constexpr int DigitValues = 1 << DigitBits;
    static constexpr int Digits = 32 / DigitBits;
    static constexpr int Words = Digits * DigitValues / 64;
    static constexpr std::uint32_t ChunkEntries = 128;
    static constexpr std::uint32_t NoChunk = 0xFFFFFFFFu;

    // A power of two in size, so that a chunk's place is a shift away; the
    // links are kept apart.
    struct Chunk
    {
      Entry Entries[ChunkEntries];
    };
    // A bucket: its chunks from Head to Tail, Filled entries in the tail
    // chunk, and (at the level only) Taken entries taken from the head chunk.
    // An empty bucket counts its tail as full, so that a push asks once
    // whether it needs a chunk.
    struct Chain
    {
      std::uint32_t Head = NoChunk;
      std::uint32_t Tail = NoChunk;
      std::uint32_t Filled = ChunkEntries;
      std::uint32_t Taken = 0;
    };

    std::uint32_t entries_in(const Chain& chain, std::uint32_t chunk) const
    {
      return chunk == chain.Tail ? chain.Filled : ChunkEntries;
    }

    std::uint32_t acquire()
    {
      std::uint32_t chunk = Free;
      if (chunk != NoChunk)
        Free = Next[chunk];
      else
      {
        chunk = static_cast<std::uint32_t>(Chunks.size());
        Chunks.emplace_back();
        Next.push_back(NoChunk);
      }
      Next[chunk] = NoChunk;
      return chunk;
    }

    // Gives the chunks first to last, linked, back to the pool.
    void release(std::uint32_t first, std::uint32_t last)
    {
      Next[last] = Free;
      Free = first;
    }

    void append(Chain& chain, const Entry& entry)
    {
      if (chain.Filled == ChunkEntries)
        add_chunk(chain);
      Chunks[chain.Tail].Entries[chain.Filled++] = entry;
    }

    void add_chunk(Chain& chain)
    {
      const std::uint32_t chunk = acquire();
      if (chain.Tail == NoChunk)
        chain.Head = chunk;
      else
        Next[chain.Tail] = chunk;
      chain.Tail = chunk;
      chain.Filled = 0;
    }

    // Calls `f` with a copy of every entry of the chain in order; `f` may
    // add chunks to the pool.
    template <typename F>
    void for_each_entry(const Chain& chain, const F& f) const
    {
      for (std::uint32_t chunk = chain.Head; chunk != NoChunk; chunk = Next[chunk])
      {
        const std::uint32_t n = entries_in(chain, chunk);
        for (std::uint32_t i = 0; i < n; ++i)
        {
          const Entry entry = Chunks[chunk].Entries[i];
          f(entry);
        }
      }
    }

    // The bucket the entry went to (0: the level; 1 to DigitValues: the
    // lowest digit).
    __attribute__((always_inline)) int place(const Entry& entry)
    {
      const std::uint32_t differs = entry.Key ^ Level;
      if (differs == 0)
      {
        append(Buckets[0], entry);
        return 0;
      }
      const unsigned digit = static_cast<unsigned>(31 - __builtin_clz(differs)) / DigitBits;
      const unsigned bucket = digit * DigitValues + ((entry.Key >> (digit * DigitBits)) & (DigitValues - 1));
      append(Buckets[1 + bucket], entry);
      Occupied[bucket / 64] |= std::uint64_t(1) << (bucket % 64);
      OccupiedWords |= 1u << (bucket / 64);
      return static_cast<int>(1 + bucket);
    }

    int lowest_bucket() const
    {
      const int word = __builtin_ctz(OccupiedWords);
      return word * 64 + __builtin_ctzll(Occupied[word]);
    }

    template <typename Wants>
    bool level_holds(const Wants& wants) const
    {
      const Chain& level = Buckets[0];
      std::uint32_t first = level.Taken;
      for (std::uint32_t chunk = level.Head; chunk != NoChunk; chunk = Next[chunk], first = 0)
        for (std::uint32_t i = first; i < entries_in(level, chunk); ++i)
          if (wants(Chunks[chunk].Entries[i]))
            return true;
      return false;
    }

    // Hands the entries of the level from the one to be taken next to
    // `arrange` and puts them back in the order it leaves them.
    template <typename Arrange>
    void arrange_level(const Arrange& arrange)
    {
      Scratch.clear();
      const Chain& level = Buckets[0];
      std::uint32_t first = level.Taken;
      for (std::uint32_t chunk = level.Head; chunk != NoChunk; chunk = Next[chunk], first = 0)
        for (std::uint32_t i = first; i < entries_in(level, chunk); ++i)
          Scratch.push_back(Chunks[chunk].Entries[i]);
      arrange(Scratch);
      std::size_t next = 0;
      first = level.Taken;
      for (std::uint32_t chunk = level.Head; chunk != NoChunk; chunk = Next[chunk], first = 0)
        for (std::uint32_t i = first; i < entries_in(level, chunk); ++i)
          Chunks[chunk].Entries[i] = Scratch[next++];
    }

    template <typename Soon>
    void refill_level(const Soon& soon)
    {
      const int bucket = lowest_bucket();
      const int word = bucket / 64;
      Occupied[word] &= Occupied[word] - 1;
      if (Occupied[word] == 0)
        OccupiedWords &= ~(1u << word);
      const Chain lowest = Buckets[1 + bucket];
      Buckets[1 + bucket] = Chain{};
      if (bucket < DigitValues)
      {
        // A bucket of the lowest digit holds one key: it becomes the level
        // as it is.
        Level = Chunks[lowest.Head].Entries[0].Key;
        Buckets[0] = lowest;
        for_each_entry(lowest, [&](const Entry& entry) { soon(entry.Index); });
        return;
      }
      std::uint32_t level = Chunks[lowest.Head].Entries[0].Key;
      for_each_entry(lowest, [&](const Entry& entry) { level = std::min(level, entry.Key); });
      Level = level;
      // The entries move to buckets of lower digits, never back to this one.
      for_each_entry(lowest, [&](const Entry& entry) {
        if (place(entry) <= DigitValues)
          soon(entry.Index);
      });
      release(lowest.Head, lowest.Tail);
    }

    Chain Buckets[1 + Digits * DigitValues];
    std::vector<Chunk> Chunks;
    std::vector<std::uint32_t> Next;
    std::uint32_t Free = NoChunk;
    std::uint64_t Occupied[Words] = {};
    // Bit w: Occupied[w] is not zero.
    std::uint32_t OccupiedWords = 0;
    std::size_t Size = 0;
    std::uint32_t Level = 0;
    std::vector<Entry> Scratch;
};

// Cells put aside until the flood's level comes near their own elevation,
// in buckets of keys of equal high bits (the low `shift` bits dropped, keys
// from `lowest` on). A bucket is taken whole once, before the level enters
// it; a cell put aside into a bucket already taken is handed back at once.
// The buckets are chains of chunks from one pool, as in the open queue.
template <typename Cell>
class WatchList
{
  public:
    WatchList(std::uint32_t lowest, std::uint32_t highest)
        : Shift(shift_for(highest - lowest)), Lowest(lowest >> Shift << Shift),
          Buckets(static_cast<std::size_t>((highest - Lowest) >> Shift) + 1)
    {
    }

    // False when the key's bucket has been taken already.
    bool put_aside(std::uint32_t key, Cell cell)
    {
      const std::size_t bucket = bucket_of(key);
      if (bucket < Taken)
        return false;
      Chain& chain = Buckets[bucket];
      if (chain.Filled == ChunkCells)
        add_chunk(chain);
      Chunks[chain.Tail].Cells[chain.Filled++] = cell;
      return true;
    }

    // Takes every bucket up to the one of `key` that is not taken yet, in
    // order, calling `f` with each cell.
    template <typename F>
    void take_up_to(std::uint32_t key, const F& f)
    {
      const std::size_t last = std::min(bucket_of(key), Buckets.size() - 1);
      while (Taken <= last && Taken < Buckets.size())
        take(Taken++, f);
    }
    // Takes what is left.
    template <typename F>
    void take_all(const F& f)
    {
      while (Taken < Buckets.size())
        take(Taken++, f);
    }
    bool all_taken() const { return Taken >= Buckets.size(); }
    // Whether the bucket of `key` has been taken (the keys past the last
    // bucket count as taken once every bucket is).
    bool taken(std::uint32_t key) const { return bucket_of(key) < Taken || all_taken(); }

  private:
    static constexpr std::uint32_t ChunkCells = 256;
    static constexpr std::uint32_t NoChunk = 0xFFFFFFFFu;
    // At most this many buckets: a DEM spanning many orders of magnitude
    // gets wider ones.
    static constexpr std::uint32_t MostBuckets = 4096;

    struct Chunk
    {
      Cell Cells[ChunkCells];
    };
    struct Chain
    {
      std::uint32_t Head = NoChunk;
      std::uint32_t Tail = NoChunk;
      std::uint32_t Filled = ChunkCells;
    };

    static int shift_for(std::uint32_t span)
    {
      // One more bucket at most comes from clearing the low bits of the least key.
      int shift = 16;
      while (shift < 31 && (span >> shift) + 1 >= MostBuckets)
        ++shift;
      return shift;
    }
    std::size_t bucket_of(std::uint32_t key) const
    {
      return key < Lowest ? 0 : static_cast<std::size_t>((key - Lowest) >> Shift);
    }

    void add_chunk(Chain& chain)
    {
      std::uint32_t chunk = Free;
      if (chunk != NoChunk)
        Free = Next[chunk];
      else
      {
        chunk = static_cast<std::uint32_t>(Chunks.size());
        Chunks.emplace_back();
        Next.push_back(NoChunk);
      }
      Next[chunk] = NoChunk;
      if (chain.Tail == NoChunk)
        chain.Head = chunk;
      else
        Next[chain.Tail] = chunk;
      chain.Tail = chunk;
      chain.Filled = 0;
    }

    template <typename F>
    void take(std::size_t bucket, const F& f)
    {
      const Chain chain = Buckets[bucket];
      Buckets[bucket] = Chain{};
      for (std::uint32_t chunk = chain.Head; chunk != NoChunk;)
      {
        const std::uint32_t n = chunk == chain.Tail ? chain.Filled : ChunkCells;
        for (std::uint32_t i = 0; i < n; ++i)
          f(Chunks[chunk].Cells[i]);
        const std::uint32_t next = Next[chunk];
        Next[chunk] = Free;
        Free = chunk;
        chunk = next;
      }
    }

    int Shift;
    // Lowest with the bits below Shift cleared: keys equal above them share
    // a bucket.
    std::uint32_t Lowest;
    std::vector<Chain> Buckets;
    std::size_t Taken = 0;
    std::vector<Chunk> Chunks;
    std::vector<std::uint32_t> Next;
    std::uint32_t Free = NoChunk;
};

}  // namespace qel_fill

#endif
