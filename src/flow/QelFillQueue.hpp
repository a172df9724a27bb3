// The queues of the priority flood (QelRaster::fill): the open queue, which
// takes elevations lowest first and equal elevations in the order they came
// in, the cells put aside until the flood nears their elevation, and a plain
// first-in, first-out ring. Apart from the fill so that each can be tested
// on its own.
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

// The index that links no chunk.
constexpr std::uint32_t NoChunk = 0xFFFFFFFFu;

// Fixed-size chunks, handed out and taken back by index and linked one to
// the next: the one pool that the buckets of a queue are chained from, so a
// queue holds about as much memory as it has entries. A chain is anything
// with Head, Tail and Filled (the entries in its tail chunk).
template <typename Chunk>
class ChunkPool
{
  public:
    Chunk& operator[](std::uint32_t chunk) { return Chunks[chunk]; }
    const Chunk& operator[](std::uint32_t chunk) const { return Chunks[chunk]; }
    std::uint32_t next(std::uint32_t chunk) const { return Next[chunk]; }

    // Adds a chunk, linked to nothing, at the tail of `chain`.
    template <typename Chain>
    void extend(Chain& chain)
    {
      const std::uint32_t chunk = acquire();
      if (chain.Tail == NoChunk)
        chain.Head = chunk;
      else
        Next[chain.Tail] = chunk;
      chain.Tail = chunk;
      chain.Filled = 0;
    }

    // Gives the chunks first to last, linked, back to the pool.
    void release(std::uint32_t first, std::uint32_t last)
    {
      Next[last] = Free;
      Free = first;
    }

  private:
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

    std::vector<Chunk> Chunks;
    std::vector<std::uint32_t> Next;
    std::uint32_t Free = NoChunk;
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
    // taken at the level.
    void push(float elevation, Cell index) { push_key(order_key(elevation), index); }
    void push_key(std::uint32_t key, Cell index)
    {
      ++Size;
      const Entry entry{std::max(key, Level), index};
      place(entry);
      if (Least != Unknown)
        Least = std::min(Least, entry.Key);
    }
    // `soon` is shown the cells that a new level brings within the lowest
    // digit of it: their neighbourhoods can be asked for from memory while
    // the cells before them are worked on.
    template <typename Soon>
    Entry pop(const Soon& soon)
    {
      if (Buckets[0].Head == NoChunk)
        refill_level(soon);
      --Size;
      Chain& level = Buckets[0];
      const std::uint32_t head = level.Head;
      const Entry entry = Chunks[head].Entries[level.Taken++];
      if (level.Taken == entries_in(level, head))
      {
        if (head == level.Tail)
        {
          level = Chain{};
          Least = Unknown;
        }
        else
        {
          level.Head = Chunks.next(head);
          level.Taken = 0;
        }
        Chunks.release(head, head);
      }
      return entry;
    }
    // The least queued key; only for a queue that is not empty. It is the
    // level while the level holds entries; else the one key of the lowest
    // occupied bucket if that is of the lowest digit, or the least of its
    // entries, found once and then kept up by the pushes.
    std::uint32_t least_key()
    {
      if (Least == Unknown)
        Least = least_of_lowest_bucket();
      return Least;
    }

  private:
    static constexpr int DigitBits = 8;
    static constexpr int DigitValues = 1 << DigitBits;
    static constexpr int Digits = 32 / DigitBits;
    static constexpr int Words = Digits * DigitValues / 64;
    static constexpr std::uint32_t ChunkEntries = 32;
    // Least is not known (or is the key of the one NaN above every key,
    // which is then found again each time).
    static constexpr std::uint32_t Unknown = 0xFFFFFFFFu;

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

    void append(Chain& chain, const Entry& entry)
    {
      if (chain.Filled == ChunkEntries)
        Chunks.extend(chain);
      Chunks[chain.Tail].Entries[chain.Filled++] = entry;
    }

    // Calls `f` with a copy of every entry of the chain in order; `f` may
    // add chunks to the pool.
    template <typename F>
    void for_each_entry(const Chain& chain, const F& f) const
    {
      for (std::uint32_t chunk = chain.Head; chunk != NoChunk; chunk = Chunks.next(chunk))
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

    std::uint32_t least_of_lowest_bucket() const
    {
      if (Buckets[0].Head != NoChunk)
        return Level;
      const int bucket = lowest_bucket();
      if (bucket < DigitValues)
        return (Level & ~std::uint32_t(DigitValues - 1)) | static_cast<std::uint32_t>(bucket);
      std::uint32_t least = ~std::uint32_t(0);
      for_each_entry(Buckets[1 + bucket], [&](const Entry& entry) { least = std::min(least, entry.Key); });
      return least;
    }

    template <typename Soon>
    void refill_level(const Soon& soon)
    {
      const std::uint32_t least = least_key();
      const int bucket = lowest_bucket();
      const int word = bucket / 64;
      Occupied[word] &= Occupied[word] - 1;
      if (Occupied[word] == 0)
        OccupiedWords &= ~(1u << word);
      const Chain lowest = Buckets[1 + bucket];
      Buckets[1 + bucket] = Chain{};
      Level = least;
      if (bucket < DigitValues)
      {
        // A bucket of the lowest digit holds one key: it becomes the level
        // as it is.
        Buckets[0] = lowest;
        for_each_entry(lowest, [&](const Entry& entry) { soon(entry.Index); });
        return;
      }
      // The entries move to buckets of lower digits, never back to this one.
      for_each_entry(lowest, [&](const Entry& entry) {
        if (place(entry) <= DigitValues)
          soon(entry.Index);
      });
      Chunks.release(lowest.Head, lowest.Tail);
    }

    Chain Buckets[1 + Digits * DigitValues];
    ChunkPool<Chunk> Chunks;
    std::uint64_t Occupied[Words] = {};
    // Bit w: Occupied[w] is not zero.
    std::uint32_t OccupiedWords = 0;
    std::size_t Size = 0;
    std::uint32_t Level = 0;
    // The least key queued, or Unknown.
    std::uint32_t Least = Unknown;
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
        Chunks.extend(chain);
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
      Until = until();
    }
    // Takes what is left.
    template <typename F>
    void take_all(const F& f)
    {
      while (Taken < Buckets.size())
        take(Taken++, f);
      Until = until();
    }
    bool all_taken() const { return Taken >= Buckets.size(); }
    // Whether the bucket of `key` has been taken (the keys past the last
    // bucket count as taken once every bucket is).
    bool taken(std::uint32_t key) const { return key < Until; }
    // The keys below this one have been taken (2^32 once every bucket is).
    std::uint64_t first_key_not_taken() const { return Until; }

  private:
    static constexpr std::uint32_t ChunkCells = 64;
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
    std::uint64_t until() const
    {
      return all_taken() ? std::uint64_t(1) << 32 : std::uint64_t(Lowest) + (std::uint64_t(Taken) << Shift);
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
        const std::uint32_t next = Chunks.next(chunk);
        Chunks.release(chunk, chunk);
        chunk = next;
      }
    }

    int Shift;
    // Lowest with the bits below Shift cleared: keys equal above them share
    // a bucket.
    std::uint32_t Lowest;
    std::vector<Chain> Buckets;
    std::size_t Taken = 0;
    std::uint64_t Until = Lowest;
    ChunkPool<Chunk> Chunks;
};

// Items first in, first out, on a ring that doubles when it is full: it
// holds as many items as are waiting, however many have passed through.
template <typename Item>
class Ring
{
  public:
    bool empty() const { return Head == Tail; }
    std::size_t size() const { return Tail - Head; }
    void push(const Item& item)
    {
      if (Tail - Head == Capacity)
        grow();
      Items[Tail & Mask] = item;
      ++Tail;
    }
    // Only for a ring that is not empty.
    const Item& front() const { return Items[Head & Mask]; }
    Item pop() { return Items[Head++ & Mask]; }

  private:
    void grow()
    {
      const std::size_t capacity = Capacity == 0 ? 256 : 2 * Capacity;
      std::vector<Item> wider(capacity);
      for (std::size_t i = Head; i != Tail; ++i)
        wider[i - Head] = Items[i & Mask];
      Tail -= Head;
      Head = 0;
      Storage.swap(wider);
      Items = Storage.data();
      Capacity = capacity;
      Mask = capacity - 1;
    }

    std::vector<Item> Storage;
    Item* Items = nullptr;
    // Counts of items pushed and taken; their low bits are places on the
    // ring.
    std::size_t Head = 0;
    std::size_t Tail = 0;
    std::size_t Capacity = 0;
    std::size_t Mask = 0;
};

}  // namespace qel_fill

#endif
