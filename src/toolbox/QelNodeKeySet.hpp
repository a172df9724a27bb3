// A fixed set of nodes and the rank of each in ascending node order: the
// slots of values kept for a few nodes of a grid (the per-node maps of the
// chi store share one key set of the node sequence; the flow-path values
// keep the nodes of the channel paths).
//
// One bit per node from the lowest member to the highest, and per 64 nodes
// the count of members below them: a rank is a word read, a count read and a
// popcount, with no hashing, so neighbouring nodes of a channel find their
// ranks in neighbouring memory. Memory is 12 bytes per 64 nodes of the
// range, shared by every map that uses the set.
#ifndef QelNodeKeySet_HPP
#define QelNodeKeySet_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class QelNodeKeySet
{
  public:
    QelNodeKeySet() = default;

    // The distinct nodes of the list; a node may be listed more than once.
    explicit QelNodeKeySet(const std::vector<int>& nodes)
    {
      if (nodes.empty())
        return;
      const auto range = std::minmax_element(nodes.begin(), nodes.end());
      Lowest = *range.first;
      const std::size_t words = offset(*range.second) / 64 + 1;
      Bits.assign(words, 0);
      for (int node : nodes)
      {
        const std::size_t at = offset(node);
        Bits[at / 64] |= std::uint64_t(1) << (at % 64);
      }
      Below.resize(words);
      std::uint32_t count = 0;
      for (std::size_t w = 0; w < words; ++w)
      {
        Below[w] = count;
        count += static_cast<std::uint32_t>(bits_set(Bits[w]));
      }
      Count = count;
    }

    // The set whose members are the nodes n >= 0 whose bit n % 64 of
    // bits[n / 64] is set.
    static QelNodeKeySet from_bits(std::vector<std::uint64_t> bits)
    {
      QelNodeKeySet set;
      set.Bits = std::move(bits);
      set.Below.resize(set.Bits.size());
      std::uint32_t count = 0;
      for (std::size_t w = 0; w < set.Bits.size(); ++w)
      {
        set.Below[w] = count;
        count += static_cast<std::uint32_t>(bits_set(set.Bits[w]));
      }
      set.Count = count;
      return set;
    }

    std::size_t size() const { return Count; }
    bool empty() const { return Count == 0; }

    // The node's place among the members in ascending order, or -1 when it
    // is no member.
    long rank(int node) const
    {
      if (Count == 0 || node < Lowest)
        return -1;
      const std::size_t at = offset(node);
      const std::size_t word = at / 64;
      if (word >= Bits.size())
        return -1;
      const std::uint64_t bit = std::uint64_t(1) << (at % 64);
      if ((Bits[word] & bit) == 0)
        return -1;
      return static_cast<long>(Below[word]) + bits_set(Bits[word] & (bit - 1));
    }
    bool contains(int node) const { return rank(node) >= 0; }

    // The members in ascending order.
    std::vector<int> ascending() const
    {
      std::vector<int> nodes;
      nodes.reserve(Count);
      for (std::size_t w = 0; w < Bits.size(); ++w)
        for (std::uint64_t bits = Bits[w]; bits != 0; bits &= bits - 1)
          nodes.push_back(static_cast<int>(static_cast<long long>(Lowest) +
                                           static_cast<long long>(64 * w + __builtin_ctzll(bits))));
      return nodes;
    }

  private:
    // The set bits of a word, counted by halves (no population-count
    // instruction is assumed).
    static int bits_set(std::uint64_t word)
    {
      word = word - ((word >> 1) & 0x5555555555555555u);
      word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
      word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0fu;
      return static_cast<int>((word * 0x0101010101010101u) >> 56);
    }

    std::size_t offset(int node) const
    {
      return static_cast<std::size_t>(static_cast<long long>(node) - static_cast<long long>(Lowest));
    }

    int Lowest = 0;
    std::size_t Count = 0;
    std::vector<std::uint64_t> Bits;
    std::vector<std::uint32_t> Below;
};

#endif
